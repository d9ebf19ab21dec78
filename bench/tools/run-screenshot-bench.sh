#!/usr/bin/env bash
# Builds the screenshot benchmark (optimised) and runs it under wine: a
# manual screenshot at quality 75 of a 1000 x 600 browser area (picture
# handed over, JPEG written into the numbered folder) against Debian's
# cjpeg (libjpeg-turbo-progs) compressing the same pixels at -quality 75
# (one process per picture, its start included), and the copy of that
# area of the screen. Each program run gives one pair of medians of 20
# shots; the pairs' ratio is reported, then the two files' sizes.
#   bench/tools/run-screenshot-bench.sh [runs]
# The optimised build lives in <repo>/build-bench (VEL_BENCH_BUILD_DIR to
# change it), the pictures in its bench-data/screenshot folder.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
runs=${1:-5}
[ "$runs" -ge 5 ] || runs=5

command -v cjpeg >/dev/null || {
  echo "cjpeg is missing (Debian package libjpeg-turbo-progs, see scripts/setup)" >&2
  exit 1
}
source "$repo/bench/bench-env.sh"
exe=$(vel_bench_build ScreenshotBench)

data=$build/bench-data/screenshot
rm -rf "$data"
mkdir -p "$data"
win() { printf 'Z:%s' "${1//\//\\}"; }
: >"$data/pairs.txt"
: >"$data/copy.txt"
for ((r = 0; r < runs; r++)); do
  # Into a file, not a pipe: wine's helper processes inherit the handles.
  "$repo/scripts/winewrap" "$exe" 20 "$(win "$data")" >"$data/ours.txt" 2>&1 </dev/null
  tr -d '\r' <"$data/ours.txt" >"$data/ours-run.txt"
  ours=$(awk '$1 == "screenshot-q75-1000x600" { print $2 }' "$data/ours-run.txt")
  [ -n "$ours" ] || { cat "$data/ours-run.txt" >&2; exit 1; }
  ref=$(python3 - "$data" <<'PY'
import statistics, subprocess, sys, time
data = sys.argv[1]
times = []
for _ in range(20):
    start = time.perf_counter()
    subprocess.run(["cjpeg", "-quality", "75", "-outfile", data + "/cjpeg.jpg", data + "/screen.ppm"],
                   check=True)
    times.append((time.perf_counter() - start) * 1000)
print("%.3f" % statistics.median(times))
PY
)
  echo "$ours $ref" >>"$data/pairs.txt"
  awk '$1 == "screen-copy-1000x600" { print $2 }' "$data/ours-run.txt" >>"$data/copy.txt"
done

vel_bench_banner ScreenshotBench "$exe"
echo "$runs program runs; each figure: median [min-max] over them"
vel_bench_pairs "screenshot-q75-1000x600 (ref: cjpeg -quality 75)" ms <"$data/pairs.txt"
vel_bench_pairs "screen-copy-1000x600" ms <"$data/copy.txt"
ours_size=$(stat -c %s "$data/ours.jpg")
ref_size=$(stat -c %s "$data/cjpeg.jpg")
awk -v o="$ours_size" -v r="$ref_size" \
  'BEGIN { printf "file size: ours %d bytes, cjpeg %d bytes, ratio %.3f\n", o, r, o / r }'
