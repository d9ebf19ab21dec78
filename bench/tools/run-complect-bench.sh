#!/usr/bin/env bash
# Builds the equipment-set benchmark (optimised) and runs it under wine
# against the local game site: a 20-item clothing set put on against the
# same 21 requests sent bare (goal: within 10 %), over a plain loopback
# client and through the engine stand-in as the client sends them.
#   bench/tools/run-complect-bench.sh [runs]
# The optimised build lives in <repo>/build-bench (VEL_BENCH_BUILD_DIR to
# change it).
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
runs=${1:-9}

source "$repo/bench/bench-env.sh"
source "$repo/bench/bench-server.sh"
exe=$(vel_bench_build ComplectBench)

vel_bench_server "$repo/tests/e2e/game_site.py"
win() { printf 'Z:%s' "${1//\//\\}"; }
# Into a file, not a pipe: wine's helper processes started by the program
# inherit the output handles and would keep a pipe open.
"$repo/scripts/winewrap" "$exe" "$runs" "$port" "$(win "$work")" >"$work/ours.txt" 2>&1 </dev/null

vel_bench_banner ComplectBench "$exe"
echo "median of $runs runs"
cat "$work/ours.txt"
awk '$1 == "complect-overhead" { printf "put-on against bare requests: %s (goal within 10 %%)\n", ($2 <= 10 ? "met" : "missed") }
     $1 == "engine-complect-overhead" { printf "through the engine: %s (goal within 10 %%)\n", ($2 <= 10 ? "met" : "missed") }' \
  "$work/ours.txt"
