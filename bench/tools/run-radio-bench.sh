#!/usr/bin/env bash
# Builds the radio benchmark (optimised) and runs it under wine: the CPU
# time of a process whose radio plugin plays a local MP3 stream (a 440 Hz
# tone, 128 kbit/s stereo, made by Debian's ffmpeg, repeated without end by
# tests/support/mp3_stream_server.py) through bass.dll, against the same
# process muted, over 20 s each (after 3 s of start). Two outputs:
#   - nosound: the library's silent device, which takes the audio at the
#     real rate (the main figure: the radio's own cost);
#   - device: wine's ALSA driver into a file (ALSA's file plugin over its
#     null device as the default device); that sink's pace is not the real
#     rate, so the seconds of audio it received are printed beside the
#     figure, and wine's driver and its mixing count in this process too.
#   bench/tools/run-radio-bench.sh [rounds] [seconds]   (default 5 and 20)
# The optimised build lives in <repo>/build-bench (VEL_BENCH_BUILD_DIR to
# change it), its files in its bench-data/radio folder.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
rounds=${1:-5}
seconds=${2:-20}

source "$repo/bench/bench-env.sh"
source "$repo/bench/bench-server.sh"
exe=$(vel_bench_build RadioBench)
ninja -C "$build" -j3 bass >/dev/null

data=$build/bench-data/radio
mkdir -p "$data"
mp3=$data/sine440.mp3
if [ ! -s "$mp3" ]; then
  ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=440:sample_rate=44100:duration=10 \
    -ac 2 -c:a libmp3lame -b:a 128k "$mp3"
fi
printf '</usr/share/alsa/alsa.conf>\npcm.!default {\n  type file\n  slave.pcm "null"\n  file "%s"\n  format "raw"\n}\n' \
  "$data/played.raw" >"$data/alsa.conf"
rm -f "$data/played.raw" "$data/radio.ini"
vel_bench_server "$repo/tests/support/mp3_stream_server.py" --mp3 "$mp3" --max-seconds 7200

win() { printf 'Z:%s' "${1//\//\\}"; }
vel_bench_banner RadioBench "$exe"
for output in nosound device; do
  rm -f "$data/played.raw"
  # Into a file, not a pipe: wine's helper processes inherit the handles.
  ALSA_CONFIG_PATH=$data/alsa.conf "$repo/scripts/winewrap" "$exe" "$rounds" "$seconds" \
    "http://127.0.0.1:$port/AD" "$(win "$data/radio.ini")" "$output" >"$data/ours.txt" 2>&1 </dev/null
  tr -d '\r' <"$data/ours.txt" >"$data/run-$output.txt"
  run=$data/run-$output.txt
  grep -q '^radio-play-cpu ' "$run" || { cat "$run" >&2; exit 1; }
  playing=$(awk '$1 == "radio-play-state" && $2 + 0 == 1' "$run" | wc -l)
  echo "output $output: $rounds rounds of $seconds s each way; the stream played at the end of $playing of them"
  paste <(awk '$1 == "radio-play-cpu" { print $2 }' "$run") <(awk '$1 == "radio-mute-cpu" { print $2 }' "$run") |
    vel_bench_pairs "$output: CPU over $seconds s (ref: muted)" ms
  awk '$1 == "radio-play-share" { print $2 }' "$run" | vel_bench_pairs "$output: playing, share of one core" %
  awk '$1 == "radio-mute-share" { print $2 }' "$run" | vel_bench_pairs "$output: muted, share of one core" %
  if [ "$output" = device ]; then
    played=$(stat -c %s "$data/played.raw" 2>/dev/null || echo 0)
    awk -v b="$played" -v t="$(( rounds * (seconds + 3) ))" 'BEGIN {
      printf "device: %.1f s of audio received in %d s of playing (44.1 kHz 16-bit stereo)\n", b / 176400, t }'
  fi
done
