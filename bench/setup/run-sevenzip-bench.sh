#!/usr/bin/env bash
# Benchmarks the setup's 7z extraction (TSevenZipDecompress over 7zxa.dll,
# under wine) against Debian's 7zz x of the same archive.
#   bench/setup/run-sevenzip-bench.sh [runs] [random MB] [text lines]
# The archive (LZMA2, 7zz's default level) holds incompressible data and a
# large compressible text, about 200 MB in all by default; both extractors
# write into the same temporary folder's file system. The optimised build
# lives in <repo>/build-bench (VEL_BENCH_BUILD_DIR to change it).
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
runs=${1:-3}
random_mb=${2:-200}
text_lines=${3:-25000000}

source "$repo/bench/bench-env.sh"
exe=$(vel_bench_build SevenZipBench)
vel_bench_banner SevenZipBench "$exe"
work=$(mktemp -d -p "${VEL_BENCH_TMP:-/tmp}")
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/src/data" "$work/src/text"
for i in 1 2 3 4 5 6; do
  head -c $((random_mb * 1024 * 1024 / 6)) /dev/urandom >"$work/src/data/part$i.bin"
done
seq 1 "$text_lines" >"$work/src/text/numbers.txt"
(cd "$work/src" && 7zz a -bd -m0=LZMA2 "$work/bench.7z" . >/dev/null)
archive_mb=$(( $(stat -c %s "$work/bench.7z") / 1024 / 1024 ))

median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
now() { date +%s.%N; }
sevenzz_ms=$(for ((r = 0; r < runs; r++)); do
  rm -rf "$work/out-7zz"
  t0=$(now); 7zz x -bd -y -o"$work/out-7zz" "$work/bench.7z" >/dev/null; t1=$(now)
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.0f\n", (b - a) * 1000 }'
done | median)

winpath() { echo "Z:$1" | tr / '\\'; }
echo "SevenZipBench ($triplet, $(basename "$build")): archive of $archive_mb MB"
"$repo/scripts/winewrap" "$exe" "$(winpath "$work/bench.7z")" "$(winpath "$work/out-ours")" "$runs" \
  | tr -d '\r' >"$work/result"
cat "$work/result"
diff -r "$work/src" "$work/out-ours" >/dev/null && echo "identical=yes" || echo "identical=NO"
ours_ms=$(sed -n 's/^extract_ms=//p' "$work/result")
echo "7zz_extract_ms=$sevenzz_ms"
awk -v a="$ours_ms" -v b="$sevenzz_ms" 'BEGIN { printf "ratio=%.2f\n", a / b }'
