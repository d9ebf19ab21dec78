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

# Puts curl.exe, the command-line tool cross-built from the same source as
# libcurl.dll (recipe curl-tool, cached like the other libraries), beside its
# libraries in <build>/curl-tool, inside the build folder so that winewrap
# runs it in the benchmark's wine prefix, and prints its path.
#   vel_bench_curl_tool
vel_bench_curl_tool() {
  local tool=$VEL_DEPS_CACHE/$triplet/curl-tool/bin
  vel_dep_build curl-tool "$triplet" >&2 && mkdir -p "$build/curl-tool" &&
    cp "$tool"/curl.exe "$tool"/libcurl*.dll "$build/zlib1.dll" "$build/curl-tool/" &&
    echo "$build/curl-tool/curl.exe"
}

# Prints the benchmark's first line: what ran it (the build's target and
# type, the commit), under which wine, and the machine's load when it
# started (the figures of a loaded machine are not those of a quiet one).
#   vel_bench_banner <Name> <exe>
vel_bench_banner() {
  local name=$1 exe=$2 type loader commit
  type=$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$build/CMakeCache.txt" 2>/dev/null)
  loader=$(VEL_RUN_DIR=$build/wine-run; source "$repo/scripts/wine-env.sh" &&
    vel_wine_loader_for "$exe")
  commit=$(git -C "$repo" rev-parse --short HEAD 2>/dev/null || echo unknown)
  echo "$name: build $triplet ${type:-default} ($(basename "$build"), commit $commit);" \
    "$("$loader" --version 2>/dev/null || echo "wine unknown") ($(basename "$loader"));" \
    "load $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
}

# Reads lines "<ours> <reference>" (one pair of medians or times each) and
# prints the median and the spread (min-max) of each side and of the ratio
# ours/reference, taken pair by pair; lines of one figure (ours alone, no
# reference) print its median and spread only.
#   vel_bench_pairs <label> <unit> < pairs
vel_bench_pairs() {
  python3 -c '
import statistics, sys
label, unit = sys.argv[1], sys.argv[2]
rows = [list(map(float, l.split()[:2])) for l in sys.stdin if l.strip()]
if not rows:
    print("%s: no figures" % label); sys.exit(0)
g = lambda x: ("%.3f" if abs(x) < 10 else "%.1f") % x
f = lambda v: "%s [%s-%s]" % (g(statistics.median(v)), g(min(v)), g(max(v)))
a = [r[0] for r in rows]
if any(len(r) < 2 for r in rows):
    print("%-44s ours %s %s  (%d runs)" % (label, f(a), unit, len(rows))); sys.exit(0)
b = [r[1] for r in rows]; q = [x / y for x, y in rows if y > 0]
print("%-44s ours %s %s  ref %s %s  ratio %.2f [%.2f-%.2f]  (%d pairs)" % (
    label, f(a), unit, f(b), unit, statistics.median(q), min(q), max(q), len(rows)))
' "$1" "$2"
}
