#!/usr/bin/env bash
# Builds the content cache benchmark (optimised) and runs it under wine.
#   bench/services/run-cache-bench.sh [requests]
# The optimised build lives in <repo>/build-bench (VEL_BENCH_BUILD_DIR to
# change it). Exit code 2: the median answer took 1 ms or more.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
requests=${1:-5000}

source "$repo/bench/bench-env.sh"
exe=$(vel_bench_build CacheBench)
vel_bench_banner CacheBench "$exe"

echo "CacheBench ($triplet, $(basename "$build"))"
out=$(mktemp)
trap 'rm -f "$out"' EXIT
status=0
"$repo/scripts/winewrap" "$exe" "$requests" >"$out" 2>&1 </dev/null || status=$?
cat "$out"
exit $status
