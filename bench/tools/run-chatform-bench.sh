#!/usr/bin/env bash
# Builds the chat log window benchmark (optimised) and runs it under wine on
# the display of the caller (DISPLAY must name an X server, e.g. Xvfb).
#   bench/tools/run-chatform-bench.sh [runs]
# The optimised build lives in <repo>/build-bench (VEL_BENCH_BUILD_DIR to
# change it), the output in its bench-data/chatform folder.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
runs=${1:-5}

source "$repo/bench/bench-env.sh"
exe=$(vel_bench_build ChatFrmBench)
vel_bench_banner ChatFrmBench "$exe"

data=$build/bench-data/chatform
rm -rf "$data"
mkdir -p "$data"
win() { printf 'Z:%s' "${1//\//\\}"; }
# Into a file, not a pipe: wine's helper processes inherit the handles.
"$repo/scripts/winewrap" "$exe" "$runs" "$(win "$data")" >"$data/ours.txt" 2>&1 </dev/null
echo "ChatFrmBench ($triplet, $(basename "$build")), median of $runs runs"
cat "$data/ours.txt"
