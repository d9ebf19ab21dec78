#!/usr/bin/env bash
# Benchmarks the HTTP service against curl on one local nginx:
#   - 1,000 small files, the service (at most 50 transfers at once) against
#     curl --parallel --parallel-max 50;
#   - one 100 MB file, the service against a single curl;
#   - the idle CPU of the program with and without the service's pump.
#   bench/net/run-http-bench.sh [runs] [small count] [small bytes] [big MB]
# The reference is curl.exe, the command-line tool cross-built here on first
# use from the same source and configuration as libcurl.dll (recipe
# curl-tool, cached like the setup's libraries),
# run under the same wine: each fetch runs as a whole process, ours
# ("HttpBench once", pumped by the 45 ms timer pool as in the client) and
# curl.exe in turn (A B A B ..., at least 5 pairs), and the ratios are
# taken pair by pair (median and spread).
# Native curl on Linux is shown as the machine's limit. The service's own
# in-process figures (timer pool / pump called continuously) follow.
# nginx (Debian's) serves a temporary folder on 127.0.0.1 with a free port
# and a configuration of its own; everything is removed at the end. The
# optimised build lives in <repo>/build-bench (VEL_BENCH_BUILD_DIR to change
# it; VEL_BENCH_CMAKE_ARGS adds configure arguments).
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
runs=${1:-5}
[ "$runs" -ge 5 ] || runs=5
small_count=${2:-1000}
small_bytes=${3:-4096}
big_mb=${4:-100}
idle_seconds=10

source "$repo/bench/bench-env.sh"
exe=$(vel_bench_build HttpBench)
vel_bench_banner HttpBench "$exe"
source "$repo/bench/bench-nginx.sh"

# The files and the server.
mkdir -p "$work/www/small"
for ((i = 0; i < small_count; i++)); do
  head -c "$small_bytes" /dev/urandom >"$work/www/small/$i.bin"
done
head -c $((big_mb * 1024 * 1024)) /dev/urandom >"$work/www/big.bin"
vel_bench_nginx_start 1024
base=http://127.0.0.1:$port
for _ in $(seq 50); do curl -s -o /dev/null "$base/small/0.bin" && break; sleep 0.1; done

median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
# Seconds one command takes as a whole process (its output is dropped).
seconds_of() {
  local t0 t1
  t0=$(date +%s.%N); "$@" >/dev/null 2>&1 </dev/null || echo "failed: $*" >&2; t1=$(date +%s.%N)
  awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }'
}
now() { date +%s.%N; }
curl_small=$work/curl-small.cfg
for ((i = 0; i < small_count; i++)); do
  printf 'url = "%s/small/%d.bin"\noutput = "/dev/null"\n' "$base" "$i"
done >"$curl_small"
curl_small_s=$(for ((r = 0; r < runs; r++)); do
  t0=$(now); curl -s --parallel --parallel-max 50 -K "$curl_small" 2>/dev/null; t1=$(now)
  awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }'
done | median)
curl_big_s=$(for ((r = 0; r < runs; r++)); do
  t0=$(now); curl -s -o /dev/null "$base/big.bin"; t1=$(now)
  awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }'
done | median)

curl_exe=$(vel_bench_curl_tool)
win() { printf 'Z:%s' "${1//\//\\}"; }
wine_small=$work/curl-small-wine.cfg
for ((i = 0; i < small_count; i++)); do
  printf 'url = "%s/small/%d.bin"\noutput = "NUL"\n' "$base" "$i"
done >"$wine_small"
ours=("$repo/scripts/winewrap" "$exe" once "$base" "$small_count" /big.bin)
theirs=("$repo/scripts/winewrap" "$curl_exe" -s)
"${theirs[@]}" -o NUL "$base/small/0.bin"  # the prefix and wineserver up
: >"$work/pairs"
for ((r = 0; r < runs; r++)); do
  a=$(seconds_of "${ours[@]}" small timer)
  b=$(seconds_of "${theirs[@]}" --parallel --parallel-max 50 -K "$(win "$wine_small")")
  echo "small $a $b" >>"$work/pairs"
  a=$(seconds_of "${ours[@]}" big timer)
  b=$(seconds_of "${theirs[@]}" -o NUL "$base/big.bin")
  echo "big $a $b" >>"$work/pairs"
done
echo "Whole processes under wine, $runs pairs (ours = the service, ref = curl.exe), seconds:"
for kind in small big; do
  awk -v k="$kind" '$1 == k { print $2, $3 }' "$work/pairs" | vel_bench_pairs "$kind" s
done

echo "HttpBench ($triplet, $(basename "$build")): $small_count files of $small_bytes bytes, one of $big_mb MB"
"$repo/scripts/winewrap" "$exe" "$base" "$small_count" /big.bin "$idle_seconds" "$runs" | tr -d '\r' >"$work/result"
cat "$work/result"
get() { sed -n "s/^$1=//p" "$work/result"; }
echo "Native curl on Linux (the machine's limit):"
printf 'curl_small_seconds=%.3f\ncurl_big_seconds=%.3f\n' "$curl_small_s" "$curl_big_s"
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
echo "ratio_small_timer=$(ratio "$(get small_timer_seconds)" "$curl_small_s")"
echo "ratio_small_continuous=$(ratio "$(get small_continuous_seconds)" "$curl_small_s")"
echo "ratio_big_timer=$(ratio "$(get big_timer_seconds)" "$curl_big_s")"
echo "ratio_big_continuous=$(ratio "$(get big_continuous_seconds)" "$curl_big_s")"
