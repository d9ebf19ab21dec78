#!/usr/bin/env bash
# Builds the chat log benchmark (optimised), runs it under wine, then times
# a plain Python reader on the same 100,000-record log.
#   bench/tools/run-chatlog-bench.sh [runs] [python runs]
# The optimised build lives in <repo>/build-bench (VEL_BENCH_BUILD_DIR to
# change it), the logs in its bench-data/chatlog folder.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
runs=${1:-5}
pyruns=${2:-1}

source "$repo/bench/bench-env.sh"
exe=$(vel_bench_build ChatLogBench)
vel_bench_banner ChatLogBench "$exe"

data=$build/bench-data/chatlog
rm -rf "$data"
mkdir -p "$data"
win() { printf 'Z:%s' "${1//\//\\}"; }
# Into a file, not a pipe: wine's helper processes started by the program
# inherit the output handles and would keep a pipe open.
"$repo/scripts/winewrap" "$exe" "$runs" "$(win "$data")" >"$data/ours.txt" 2>&1 </dev/null
python3 "$repo/bench/tools/chat_log_reader.py" "$data/ChatLog.chat" "$pyruns" >"$data/python.txt"

echo "ChatLogBench ($triplet, $(basename "$build")), median of $runs runs (Python: $pyruns)"
cat "$data/ours.txt"
cat "$data/python.txt"
ours=$(awk '$1 == "load-100k" { print $2 }' "$data/ours.txt")
python=$(awk '$1 == "python-load" { print $2 }' "$data/python.txt")
awk -v o="$ours" -v p="$python" \
  'BEGIN { printf "load-100k: %.1f x faster than the Python reader\n", p / o }'
