#!/usr/bin/env bash
# Builds the notepad and reminder benchmark (optimised) and runs it under
# wine: the search across 10,000 notes of 1 KB (goal: below 50 ms) and the
# reminders' 500 ms check over 20 reminders, per tick.
#   bench/tools/run-notepad-reminder-bench.sh [runs]
# The optimised build lives in <repo>/build-bench (VEL_BENCH_BUILD_DIR to
# change it), the data file in its bench-data/notepad folder.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
runs=${1:-5}

source "$repo/bench/bench-env.sh"
exe=$(vel_bench_build NotepadReminderBench)

data=$build/bench-data/notepad
rm -rf "$data"
mkdir -p "$data"
win() { printf 'Z:%s' "${1//\//\\}"; }
# Into a file, not a pipe: wine's helper processes started by the program
# inherit the output handles and would keep a pipe open.
"$repo/scripts/winewrap" "$exe" "$runs" "$(win "$data")" >"$data/ours.txt" 2>&1 </dev/null

echo "NotepadReminderBench ($triplet, $(basename "$build")), median of $runs runs"
cat "$data/ours.txt"
awk '$1 == "notepad-search-10k" { printf "notepad search: %s (goal < 50 ms)\n", ($2 < 50 ? "met" : "missed") }' \
  "$data/ours.txt"
