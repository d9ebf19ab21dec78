#!/usr/bin/env bash
# Builds the form benchmark (optimised) and runs it under wine: full repaint
# and layered presentation of a 640 x 480 and a 1280 x 960 form against
# memcpy, premultiplying and a bare UpdateLayeredWindowIndirect
# (FormPresentBench.cpp measures).
#   bench/setupui/run-form-bench.sh [runs]     (default 60)
# The optimised build lives in <repo>/build-bench (VEL_BENCH_BUILD_DIR to
# change it).
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
runs=${1:-60}

source "$repo/bench/bench-env.sh"
exe=$(vel_bench_build FormPresentBench)
vel_bench_banner FormPresentBench "$exe"

echo "FormPresentBench ($triplet, $(basename "$build")), median of $runs runs"
"$repo/scripts/winewrap" "$exe" "$runs" </dev/null | tr -d '\r'
