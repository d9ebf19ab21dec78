#!/usr/bin/env bash
# Builds the decoding benchmark of bass.dll (optimised) and runs it under
# wine against Debian's native mpg123 (package mpg123, test mode: decode,
# no output) on the same MP3: two minutes of a 440 Hz tone with pink noise,
# 128 kbit/s stereo, made by Debian's ffmpeg.
#   bench/bass/run-decode-bench.sh [runs]
# The optimised build lives in <repo>/build-bench (VEL_BENCH_BUILD_DIR to
# change it), the file and outputs in its bench-data/bass folder.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
runs=${1:-5}

source "$repo/bench/bench-env.sh"
exe=$(vel_bench_build DecodeBench)

data=$build/bench-data/bass
mkdir -p "$data"
mp3=$data/tone-noise-120s.mp3
if [ ! -s "$mp3" ]; then
  ffmpeg -nostdin -loglevel error -y -f lavfi -i "sine=frequency=440:duration=120" \
    -f lavfi -i "anoisesrc=duration=120:color=pink:amplitude=0.2" \
    -filter_complex "amix=inputs=2,aformat=channel_layouts=stereo" -ar 44100 \
    -c:a libmp3lame -b:a 128k "$mp3"
fi
win() { printf 'Z:%s' "${1//\//\\}"; }
vel_bench_banner DecodeBench "$exe"
# Into a file, not a pipe: wine's helper processes inherit the handles.
"$repo/scripts/winewrap" "$exe" "$runs" "$(win "$mp3")" >"$data/ours.txt" 2>&1 </dev/null
cat "$data/ours.txt"
ours=$(awk '$1 == "bass-decode" { print $2 }' "$data/ours.txt")
audio=$(awk '$1 == "bass-decode" { print $4 }' "$data/ours.txt")
# The native player's median wall time over the same number of runs.
native=$(for i in $(seq "$runs"); do
  s=$(date +%s.%N); mpg123 -q -t "$mp3"; e=$(date +%s.%N)
  echo "$s $e" | awk '{ printf "%.1f\n", ($2 - $1) * 1000 }'
done | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
echo "mpg123-native $native ms"
awk -v o="$ours" -v n="$native" -v a="$audio" 'BEGIN {
  printf "bass.dll: %.0f x real time; native mpg123: %.0f x real time; ours/native time %.2f\n",
    a * 1000 / o, a * 1000 / n, o / n }'
