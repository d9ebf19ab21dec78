#!/usr/bin/env bash
# Benchmarks the wizard's content phase (ContentPhaseBench: the content
# list and three .tar.gz archives over HTTP in 1 MiB ranges, each unpacked
# while the next one downloads, to the Last page) against curl of the same
# list and archives from the same nginx plus GNU tar -xzf of each.
#   bench/setup/run-content-phase-bench.sh [pairs] [MB per archive]
# The archives hold random data (five files each, 32 MB per archive by
# default), made here and removed at the end; Debian's nginx serves them on
# 127.0.0.1 with a free port and a configuration of its own. Every run gets
# fresh install and download folders; the first pair's install folders are
# compared. The optimised build lives in <repo>/build-bench (see
# bench/bench-env.sh).
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
pairs=${1:-5}
mb=${2:-32}

source "$repo/bench/bench-env.sh"
exe=$(vel_bench_build ContentPhaseBench)
source "$repo/bench/bench-nginx.sh"

mkdir -p "$work/www/content" "$work/src"
names="maps sounds ui"
for a in $names; do
  mkdir -p "$work/src/$a/sub"
  head -c $((mb * 1024 * 1024 / 2)) /dev/urandom >"$work/src/$a/big.bin"
  for i in 1 2 3 4; do head -c $((mb * 1024 * 1024 / 8)) /dev/urandom >"$work/src/$a/sub/part$i.bin"; done
  (cd "$work/src" && tar czf "$work/www/content/$a.tar.gz" "$a")
done
base=http://127.0.0.1:$port/content
size() { stat -c %s "$work/www/content/$1.tar.gz"; }
python3 - "$base" "$work/www" $names <<'PY'
import json, os, sys
base, www, names = sys.argv[1], sys.argv[2], sys.argv[3:]
files = [{"name": n + ".tar.gz", "size": os.path.getsize(f"{www}/content/{n}.tar.gz")} for n in names]
json.dump({"main_url": base, "files": files}, open(f"{www}/game_content.json", "w"))
PY
vel_bench_nginx_start
list=http://127.0.0.1:$port/game_content.json
for _ in $(seq 50); do curl -s -o /dev/null "$list" && break; sleep 0.1; done

winpath() { echo "Z:$1" | tr / '\\'; }
now() { date +%s.%N; }
get() { sed -n "s/^$1=//p" "$2"; }

vel_bench_banner ContentPhaseBench "$exe"
echo "archives: $(for a in $names; do printf '%s.tar.gz %s bytes; ' "$a" "$(size "$a")"; done)served by nginx"
for ((r = 1; r <= pairs; r++)); do
  mkdir -p "$work/ours-$r"
  "$repo/scripts/winewrap" "$exe" "$list" "$(winpath "$work/ours-$r/Game")" \
    "$(winpath "$work/ours-$r/Download")" | tr -d '\r' >"$work/result-$r"

  ref=$work/ref-$r
  t0=$(now)
  mkdir -p "$ref/Game" "$ref/Download"
  curl -s -o "$ref/Download/game_content.json" "$list"
  for a in $names; do
    curl -s -o "$ref/Download/$a.tar.gz" "$base/$a.tar.gz"
    tar -xzf "$ref/Download/$a.tar.gz" -C "$ref/Game"
  done
  t1=$(now)

  if [ "$r" = 1 ]; then
    # The wizard's Last page adds the client's ini; the contents are the same.
    diff -r -x VelClient.ini "$work/ours-$r/Game" "$ref/Game" >/dev/null &&
      echo "identical=yes" || echo "identical=NO"
  fi
  echo "$(get content_seconds "$work/result-$r") $(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')" \
    >>"$work/pairs"
  for key in list_read_seconds archive1_downloaded_seconds archive2_downloaded_seconds \
    archive3_downloaded_seconds archive1_unpack_started_seconds archive2_unpack_started_seconds \
    archive3_unpack_started_seconds after_last_download_seconds; do
    get $key "$work/result-$r" >>"$work/$key"
  done
  rm -rf "$work/ours-$r" "$ref"
done
vel_bench_pairs "content phase vs curl + tar -xzf" s <"$work/pairs"
for key in list_read_seconds archive1_downloaded_seconds archive2_downloaded_seconds \
  archive3_downloaded_seconds archive1_unpack_started_seconds archive2_unpack_started_seconds \
    archive3_unpack_started_seconds after_last_download_seconds; do
  vel_bench_pairs "  ours: ${key%_seconds}" s <"$work/$key"
done
echo "load at the end $(cut -d' ' -f1-3 /proc/loadavg)"
