#!/usr/bin/env bash
# Builds the wizard benchmark (optimised) and runs its page frame under
# wine: realign, full repaint and presentation of the wizard's Tasks page
# at 96 and at ForceDPI 192, against memcpy, premultiplying and a bare
# UpdateLayeredWindowIndirect of the same size (WizardBench.cpp measures).
#   bench/setup/run-wizard-page-bench.sh [runs]     (default 60)
# The optimised build lives in <repo>/build-bench (VEL_BENCH_BUILD_DIR to
# change it).
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
runs=${1:-60}

source "$repo/bench/bench-env.sh"
exe=$(vel_bench_build WizardBench)

vel_bench_banner WizardBench "$exe"
echo "median of $runs runs"
"$repo/scripts/winewrap" "$exe" page "$runs" </dev/null | tr -d '\r'
