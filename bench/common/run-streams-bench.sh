#!/usr/bin/env bash
# Builds the streams benchmark (optimised) and runs it under wine.
#   bench/common/run-streams-bench.sh [runs] [megabytes]
# The optimised build lives in <repo>/build-bench (VEL_BENCH_BUILD_DIR to
# change it); StreamsBench is one of the project's benchmark targets.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
runs=${1:-5}
megabytes=${2:-500}

source "$repo/bench/bench-env.sh"
exe=$(vel_bench_build StreamsBench)

vel_bench_banner StreamsBench "$exe"
"$repo/scripts/winewrap" "$exe" "$runs" "$megabytes"
