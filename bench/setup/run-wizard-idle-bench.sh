#!/usr/bin/env bash
# Builds the wizard benchmark (optimised) and runs its idle measurement
# under wine: the CPU share of the wizard left on its Welcome page against
# a GetMessage loop with a 16 ms SetTimer, each read from its Linux process
# (WizardBench.cpp measures).
#   bench/setup/run-wizard-idle-bench.sh [seconds]     (default 30)
# The optimised build lives in <repo>/build-bench (VEL_BENCH_BUILD_DIR to
# change it).
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
seconds=${1:-30}

source "$repo/bench/bench-env.sh"
exe=$(vel_bench_build WizardBench)

vel_bench_banner WizardBench "$exe"
echo "${seconds} s each (percent of one core)"
"$repo/scripts/winewrap" "$exe" idle "$seconds" </dev/null | tr -d '\r'
