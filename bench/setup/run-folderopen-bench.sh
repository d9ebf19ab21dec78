#!/usr/bin/env bash
# Benchmarks opening a folder of many subfolders in the folder chooser's
# tree (under wine) against a bare FindFirstFileW listing of the same
# folder, in the same program.
#   bench/setup/run-folderopen-bench.sh [subfolders] [runs]
# The optimised build lives in <repo>/build-bench (VEL_BENCH_BUILD_DIR to
# change it).
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
count=${1:-5000}
runs=${2:-5}

source "$repo/bench/bench-env.sh"
exe=$(vel_bench_build FolderOpenBench)
vel_bench_banner FolderOpenBench "$exe"
"$repo/scripts/winewrap" "$exe" "$count" "$runs" | tr -d '\r' | tee "${TMPDIR:-/tmp}/folderopen.$$"
awk -F= '/^tree_open_ms/ { t = $2 } /^findfirst_ms/ { f = $2 }
  END { if (f > 0) printf "ratio=%.1f\n", t / f }' "${TMPDIR:-/tmp}/folderopen.$$"
rm -f "${TMPDIR:-/tmp}/folderopen.$$"
