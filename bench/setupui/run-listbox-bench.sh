#!/usr/bin/env bash
# Builds the list-box benchmark (optimised) with Pixwell.dll and runs it
# under wine with PT Sans from fonts-paratype.
#   bench/setupui/run-listbox-bench.sh [steps]
# The optimised build lives in <repo>/build-bench (VEL_BENCH_BUILD_DIR to
# change it).
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
steps=${1:-400}
font=/usr/share/fonts/truetype/paratype/PTS55F.ttf

source "$repo/bench/bench-env.sh"
exe=$(vel_bench_build ListBoxBench)
vel_bench_banner ListBoxBench "$exe"
ninja -C "$build" -j3 Pixwell >/dev/null

echo "ListBoxBench ($triplet, $(basename "$build"))"
"$repo/scripts/winewrap" "$exe" "Z:${font//\//\\}" "$steps" </dev/null
