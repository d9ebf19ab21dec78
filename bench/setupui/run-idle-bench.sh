#!/usr/bin/env bash
# Builds the idle-loop benchmark (optimised) and runs it under wine: the CPU
# share of the setup's application loop with one shown form (a real layered
# TForm), idle, over the given seconds, against a GetMessage loop with a
# 16 ms SetTimer, each read from its Linux process (IdleLoopBench.cpp
# measures).
#   bench/setupui/run-idle-bench.sh [seconds]     (default 30)
# The optimised build lives in <repo>/build-bench (VEL_BENCH_BUILD_DIR to
# change it).
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
seconds=${1:-30}

source "$repo/bench/bench-env.sh"
exe=$(vel_bench_build IdleLoopBench)
vel_bench_banner IdleLoopBench "$exe"

echo "IdleLoopBench ($triplet, $(basename "$build")), ${seconds} s each (percent of one core)"
"$repo/scripts/winewrap" "$exe" "$seconds" </dev/null | tr -d '\r'
