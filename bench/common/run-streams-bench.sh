#!/usr/bin/env bash
# Builds the streams benchmark (optimised) and runs it under wine.
#   bench/common/run-streams-bench.sh [runs] [megabytes]
# The optimised build lives in <repo>/build-bench (VEL_BENCH_BUILD_DIR to
# change it); StreamsBench is one of the project's benchmark targets.
# The append figure takes 500 MB on the 64-bit build, 200 MB on the 32-bit
# one: there a 500 MB block and its doubled successor do not fit the
# process's 2 GB of address space, for the stream as for std::vector.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
runs=${1:-5}

source "$repo/bench/bench-env.sh"
if [ "$triplet" = i686-w64-mingw32 ]; then megabytes=${2:-200}; else megabytes=${2:-500}; fi
exe=$(vel_bench_build StreamsBench)

vel_bench_banner StreamsBench "$exe"
"$repo/scripts/winewrap" "$exe" "$runs" "$megabytes"
