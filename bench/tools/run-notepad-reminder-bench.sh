#!/usr/bin/env bash
# Builds the notepad and reminder benchmark (optimised) and runs it under
# wine: the search across 10,000 notes of 1 KB, the first one in the
# process (goal: below 50 ms) and again, and the reminders' 500 ms check
# over 20 reminders, per tick.
#   bench/tools/run-notepad-reminder-bench.sh [processes]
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
# The first search is once per process: the program runs `runs` times (at
# least 5), each figure printed as the median and spread over the runs.
# Into a file, not a pipe: wine's helper processes started by the program
# inherit the output handles and would keep a pipe open.
[ "$runs" -ge 5 ] || runs=5
: >"$data/all.txt"
for ((r = 0; r < runs; r++)); do
  "$repo/scripts/winewrap" "$exe" 5 "$(win "$data")" >"$data/ours.txt" 2>&1 </dev/null
  tr -d '\r' <"$data/ours.txt" >>"$data/all.txt"
done

vel_bench_banner NotepadReminderBench "$exe"
echo "$runs processes; each figure: median [min-max] over them"
for key in $(awk 'NF == 3 && !seen[$1]++ { print $1 }' "$data/all.txt"); do
  unit=$(awk -v k="$key" '$1 == k { print $3; exit }' "$data/all.txt")
  awk -v k="$key" '$1 == k { print $2 }' "$data/all.txt" | vel_bench_pairs "$key" "$unit"
done
grep -v -E '^[a-z0-9-]+ [0-9.]+ [a-z/]+$' "$data/all.txt" | sort -u || true
awk '$1 == "notepad-search-10k-first" { print $2 }' "$data/all.txt" | sort -n |
  awk '{ v[NR] = $1 } END { m = v[int((NR + 1) / 2)];
    printf "notepad first search: median %.1f ms (goal < 50 ms): %s\n", m, (m < 50 ? "met" : "missed") }'
