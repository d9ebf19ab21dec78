# Sourced by the benchmark scripts: the optimised build of the benchmark
# programs.
#   source bench/bench-env.sh      (with $repo set to the repository)
#   exe=$(vel_bench_build <Name>Bench)
# The build lives in <repo>/build-bench (VEL_BENCH_BUILD_DIR to change it;
# VEL_BENCH_CMAKE_ARGS adds configure arguments). The shipping target is
# 32-bit; a kernel that cannot run 32-bit code gets the 64-bit test target
# instead, as the test runs do.

source "$repo/scripts/deps/common.sh"
build=${VEL_BENCH_BUILD_DIR:-$repo/build-bench}
triplet=$(vel_test_triplet)

# Configures the build once, builds the target (quietly; its log on
# failure) and prints the program's path.
vel_bench_build() {
  local target=$1 log
  if [ ! -f "$build/CMakeCache.txt" ]; then
    # shellcheck disable=SC2086
    cmake -S "$repo" -B "$build" -G Ninja \
      -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-${triplet%%-*}.cmake" \
      -DCMAKE_BUILD_TYPE=Release -DVEL_BUILD_TESTS=OFF \
      -DVEL_DEPS_DIR="${VEL_DEPS_CACHE:-/var/cache/vel-deps}/$triplet" \
      ${VEL_BENCH_CMAKE_ARGS:-} >/dev/null
  fi
  log=$(mktemp)
  if ! ninja -C "$build" -j3 "$target" >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    return 1
  fi
  rm -f "$log"
  echo "$build/$target.exe"
}
