# Sourced by scripts/test and scripts/stress: sets the machine up, builds
# everything, and runs the suite on a fresh wine prefix.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/scripts/deps/common.sh"
jobs=$(nproc)

vel_configure_and_build() {  # arch build-folder extra-cmake-args...
  local arch=$1 dir=$2; shift 2
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-$arch.cmake" \
    -DVEL_DEPS_DIR="$VEL_DEPS_CACHE/$arch-w64-mingw32" -DVEL_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

# Sets the machine up and builds; sets $build to the folder whose tests run.
vel_setup_and_build() {
  vel_check_free_space
  bash "$root/scripts/setup"
  local test_triplet test_arch
  test_triplet=$(vel_test_triplet)
  test_arch=${test_triplet%%-*}
  build=$root/build/$test_arch
  vel_configure_and_build "$test_arch" "$build"
  if [ "$test_arch" != i686 ]; then
    # This kernel cannot run 32-bit code (or the fallback was asked for): the
    # tests run the 64-bit build, and of the shipping 32-bit build only what
    # ships is compiled and linked (no tests, no benchmarks).
    if [ "${VEL_TEST_ARCH:-}" = x86_64 ]; then
      echo "test: the x86_64 fallback was asked for (VEL_TEST_ARCH); testing the x86_64 build"
    else
      echo "test: 32-bit programs cannot run on this machine; testing the x86_64 build"
    fi
    vel_configure_and_build i686 "$root/build/i686" -DVEL_BUILD_TESTS=OFF \
      -DVEL_BUILD_BENCHMARKS=OFF
  fi
}

# A build with its tests' wine prefixes takes about 12 GB (14 GB for the
# x86_64 fallback, which also links the shipping 32-bit programs). With less
# free, the compilers fail deep in the build with "No space left on device";
# this says so first.
vel_check_free_space() {
  local free_kb
  free_kb=$(df -Pk "$root" | awk 'NR == 2 { print $4 }')
  if [ -n "$free_kb" ] && [ "$free_kb" -lt $((14 * 1024 * 1024)) ]; then
    echo "test: warning: only $((free_kb / 1024)) MB free on the disk of $root;" \
      "a full build and test run needs about 14 GB" >&2
  fi
}

# Runs the whole suite once on a fresh prefix, display and wineserver.
vel_run_suite() {  # ctest arguments...
  export VEL_RUN_DIR=$build/wine-run
  source "$root/scripts/wine-env.sh"
  vel_wine_services_stop
  rm -rf "$VEL_RUN_DIR"
  # The second world, of the tests that take turns at the display focus,
  # is made at the same time.
  (export VEL_RUN_DIR=$VEL_RUN_DIR/focus; source "$root/scripts/wine-env.sh"; vel_wine_services_start) &
  local focus_world=$!
  vel_wine_services_start
  wait $focus_world
  local rc=0
  ctest --test-dir "$build" --output-on-failure -j "$jobs" "$@" || rc=$?
  vel_wine_services_stop
  return $rc
}
