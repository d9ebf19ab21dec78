#!/usr/bin/env bash
# Builds the memo word-wrap benchmark (optimised) with Pixwell.dll and runs
# it under wine with PT Sans from fonts-paratype.
#   bench/setupui/run-edit-bench.sh [runs]
# The optimised build lives in <repo>/build-bench (VEL_BENCH_BUILD_DIR to
# change it).
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
runs=${1:-5}
font=/usr/share/fonts/truetype/paratype/PTS55F.ttf

source "$repo/bench/bench-env.sh"
exe=$(vel_bench_build EditWrapBench)
vel_bench_banner EditWrapBench "$exe"
ninja -C "$build" -j2 Pixwell >/dev/null

echo "EditWrapBench ($triplet, $(basename "$build"))"
"$repo/scripts/winewrap" "$exe" "Z:${font//\//\\}" "$runs" </dev/null
