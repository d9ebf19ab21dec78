#!/usr/bin/env bash
# Builds the event-queue benchmark (optimised) and runs it under wine.
#   bench/common/run-events-bench.sh [runs] [events per producer]
# The optimised build lives in <repo>/build-bench (VEL_BENCH_BUILD_DIR to
# change it).
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
runs=${1:-5}
events=${2:-1000000}

source "$repo/bench/bench-env.sh"
exe=$(vel_bench_build EventsBench)
vel_bench_banner EventsBench "$exe"

echo "EventsBench ($triplet, $(basename "$build"))"
# wine's helper processes outlive the program and keep its output open: the
# program writes into a file, so a pipe reading this script still ends.
out=$(mktemp)
trap 'rm -f "$out"' EXIT
status=0
"$repo/scripts/winewrap" "$exe" "$runs" "$events" >"$out" 2>&1 </dev/null || status=$?
cat "$out"
exit $status
