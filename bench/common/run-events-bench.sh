#!/usr/bin/env bash
# Builds the event-queue benchmark (optimised) and runs it under wine.
#   bench/common/run-events-bench.sh [runs] [events per producer]
# The optimised build lives in <repo>/build-bench (VEL_BENCH_BUILD_DIR to
# change it). When the project's CMake knows the EventsBench target it is built
# by ninja; otherwise the source is compiled here against the common library
# of that build.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${VEL_BENCH_BUILD_DIR:-$repo/build-bench}
runs=${1:-5}
events=${2:-1000000}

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

if ninja -C "$build" -t targets all 2>/dev/null | grep -q '^EventsBench\(\.exe\)\?:'; then
  ninja -C "$build" -j3 EventsBench >/dev/null
  exe=$(find "$build" -name EventsBench.exe -print -quit)
else
  ninja -C "$build" -j3 common >/dev/null
  lib=$(find "$build" -name libcommon.a -print -quit)
  mkdir -p "$build/bench"
  exe=$build/bench/EventsBench.exe
  "$triplet-g++-posix" -std=c++20 -O2 -gdwarf-4 \
    -DUNICODE -D_UNICODE -DNOMINMAX -DWIN32_LEAN_AND_MEAN \
    -D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00 -I"$repo" \
    "$repo/bench/common/EventsBench.cpp" "$lib" \
    -static -lkernel32 -luser32 -ladvapi32 -lshell32 -lole32 -lversion -lbcrypt -lgdi32 -lpsapi -ldbghelp -lshlwapi -luuid -loleaut32 -lws2_32 \
    -o "$exe"
fi

echo "EventsBench ($triplet, $(basename "$build"))"
# wine's helper processes outlive the program and keep its output open: the
# program writes into a file, so a pipe reading this script still ends.
out=$(mktemp)
trap 'rm -f "$out"' EXIT
status=0
"$repo/scripts/winewrap" "$exe" "$runs" "$events" >"$out" 2>&1 </dev/null || status=$?
cat "$out"
exit $status
