#!/usr/bin/env bash
# Benchmarks the content download (THttpBigGet, 1 MiB ranges into a file,
# the setup's HTTP service pumped by the 45 ms timer pool with its 10 ms
# busy timer and, for comparison, continuously) against one curl download
# of the same file from the same local nginx. The second reference is
# curl.exe (cross-built from the same source as libcurl.dll, recipe
# curl-tool) downloading the whole file under the same wine: what a stock
# Windows download tool achieves through wine's sockets and file writes.
# Ours and curl.exe are both timed from the transfer's start to its end,
# without the process start.
#   bench/setup/run-bigget-bench.sh [pairs] [MB]     (at least 5 pairs)
# nginx (Debian's) serves a temporary folder on 127.0.0.1 with a free port
# and a configuration of its own; everything is removed at the end. The
# optimised build lives in <repo>/build-bench (see bench/bench-env.sh).
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
pairs=${1:-5}
[ "$pairs" -ge 5 ] || pairs=5
mb=${2:-500}

source "$repo/bench/bench-env.sh"
exe=$(vel_bench_build BigGetBench)
vel_bench_banner BigGetBench "$exe"
source "$repo/bench/bench-nginx.sh"

head -c $((mb * 1024 * 1024)) /dev/urandom >"$work/www/big.bin"
vel_bench_nginx_start
url=http://127.0.0.1:$port/big.bin
for _ in $(seq 50); do curl -s -o /dev/null -r 0-0 "$url" && break; sleep 0.1; done

now() { date +%s.%N; }
winpath() { echo "Z:$1" | tr / '\\'; }
curl_exe=$(vel_bench_curl_tool)
curl_wine() {
  "$repo/scripts/winewrap" "$curl_exe" -s -w '%{time_total}' \
    -o "$(winpath "$work/curlwine.bin")" "$url" | tr -d '\r'
}
curl_wine >/dev/null  # the prefix and wineserver up
echo "BigGetBench ($triplet, $(basename "$build")): one file of $mb MB in 1 MiB ranges, $pairs pairs"
# Each pair: curl once, then ours once (on the timers, then pumped
# continuously); the ratios are taken pair by pair.
for _ in $(seq "$pairs"); do
  t0=$(now); curl -s -o "$work/curl.bin" "$url"; t1=$(now)
  curl_s=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')
  "$repo/scripts/winewrap" "$exe" "$url" "$(winpath "$work/ours.bin")" 1 | tr -d '\r' >"$work/result"
  cmp -s "$work/www/big.bin" "$work/ours.bin" || echo "the downloaded file differs from the served one"
  get() { sed -n "s/^$1=//p" "$work/result"; }
  echo "$(get bigget_timer_seconds) $curl_s" >>"$work/timer"
  echo "$(get bigget_continuous_seconds) $curl_s" >>"$work/continuous"
  wine_s=$(curl_wine)
  cmp -s "$work/www/big.bin" "$work/curlwine.bin" || echo "curl.exe's file differs from the served one"
  echo "$(get bigget_timer_seconds) $wine_s" >>"$work/wine"
  echo "$wine_s $curl_s" >>"$work/winecurl"
done
vel_bench_pairs "the setup's pump (timers, socket wakes) / curl" s <"$work/timer"
vel_bench_pairs "pumped continuously / curl" s <"$work/continuous"
vel_bench_pairs "the setup's pump / curl.exe under wine" s <"$work/wine"
vel_bench_pairs "curl.exe under wine / curl" s <"$work/winecurl"
