#!/usr/bin/env bash
# Builds the screen-capture benchmark (optimised) and runs it under wine on
# the run's display: CaptureFrame at 1280 x 720 from a 1000 x 600 area
# (goal: well under 40 ms), the XVID driver's encode time per frame and the
# frames written during 10 s at 15 and 25 fps (goal: 95 %), then
# Debian's ffmpeg encoding 1280 x 720 frames with the same encoder and
# quantiser for comparison.
#   bench/tools/run-screencam-bench.sh [runs]
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
runs=${1:-5}

source "$repo/bench/bench-env.sh"
exe=$(vel_bench_build ScreenCamBench)
vel_bench_banner ScreenCamBench "$exe"

data=$build/bench-data/screencam
rm -rf "$data"
mkdir -p "$data"
"$repo/scripts/winewrap" "$exe" "$runs" >"$data/ours.txt" 2>&1 </dev/null

# The reference: 100 frames of a moving test picture, no B-frames, the
# driver's default quantiser (6), key frame every 5.
start=$(date +%s.%N)
ffmpeg -v error -nostdin -f lavfi -i testsrc2=size=1280x720:rate=25 -frames:v 100 \
  -c:v mpeg4 -vtag XVID -bf 0 -qscale:v 6 -g 5 -threads 1 -f null - 2>&1
end=$(date +%s.%N)

echo "ScreenCamBench ($triplet, $(basename "$build")), median of $runs runs"
cat "$data/ours.txt"
awk -v s="$start" -v e="$end" 'BEGIN { printf "debian-ffmpeg-encode-1280x720 %.3f ms (incl. test source)\n", (e - s) * 1000 / 100 }'
awk '$1 == "capture-1280x720-from-1000x600" { printf "capture: %s (goal well under 40 ms)\n", ($2 < 20 ? "met" : "missed") }' \
  "$data/ours.txt"
awk '$1 ~ /^written-/ { p = $5; gsub(/[(]/, "", p); printf "%s: %s (goal 95 %%)\n", $1, (p + 0 >= 95 ? "met" : "missed") }' \
  "$data/ours.txt"
