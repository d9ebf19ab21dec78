#!/usr/bin/env bash
# Builds the streams benchmark (optimised) and runs it under wine.
#   bench/common/run-streams-bench.sh [runs] [megabytes]
# The optimised build lives in <repo>/build-bench (VEL_BENCH_BUILD_DIR to
# change it); StreamsBench is one of the project's benchmark targets.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${VEL_BENCH_BUILD_DIR:-$repo/build-bench}
runs=${1:-5}
megabytes=${2:-500}

# The shipping target is 32-bit; a kernel that cannot run 32-bit code gets
# the 64-bit test target instead (as the test runs do).
if /usr/lib/wine/wine --version >/dev/null 2>&1; then
  triplet=i686-w64-mingw32
else
  triplet=x86_64-w64-mingw32
fi
toolchain=$repo/cmake/mingw-${triplet%%-*}.cmake

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$repo" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DVEL_BUILD_TESTS=OFF >/dev/null
fi

log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! ninja -C "$build" -j3 StreamsBench >"$log" 2>&1; then
  cat "$log" >&2
  exit 1
fi
exe=$(find "$build" -name StreamsBench.exe -print -quit)

echo "StreamsBench ($triplet, $(basename "$build"))"
"$repo/scripts/winewrap" "$exe" "$runs" "$megabytes"
