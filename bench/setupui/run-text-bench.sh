#!/usr/bin/env bash
# Builds the text-layout benchmark (optimised) with Pixwell.dll and runs it
# under wine with PT Sans from fonts-paratype.
#   bench/setupui/run-text-bench.sh [runs]
# The optimised build lives in <repo>/build-bench (VEL_BENCH_BUILD_DIR to
# change it).
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
runs=${1:-15}
font=/usr/share/fonts/truetype/paratype/PTS55F.ttf

source "$repo/bench/bench-env.sh"
exe=$(vel_bench_build TextLayoutBench)
vel_bench_banner TextLayoutBench "$exe"
ninja -C "$build" -j3 Pixwell >/dev/null

echo "TextLayoutBench ($triplet, $(basename "$build"))"
"$repo/scripts/winewrap" "$exe" "Z:${font//\//\\}" "$runs" </dev/null
