#!/usr/bin/env bash
# Benchmarks the content download (THttpBigGet, 1 MiB ranges into a file,
# the setup's HTTP service pumped by the 45 ms timer pool and, for
# comparison, continuously) against one curl download of the same file from
# the same local nginx.
#   bench/setup/run-bigget-bench.sh [runs] [MB]
# nginx (Debian's) serves a temporary folder on 127.0.0.1 with a free port
# and a configuration of its own; everything is removed at the end. The
# optimised build lives in <repo>/build-bench (see bench/bench-env.sh).
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
runs=${1:-3}
mb=${2:-500}

source "$repo/bench/bench-env.sh"
exe=$(vel_bench_build BigGetBench)
source "$repo/bench/bench-nginx.sh"

head -c $((mb * 1024 * 1024)) /dev/urandom >"$work/www/big.bin"
vel_bench_nginx_start
url=http://127.0.0.1:$port/big.bin
for _ in $(seq 50); do curl -s -o /dev/null -r 0-0 "$url" && break; sleep 0.1; done

median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
now() { date +%s.%N; }
curl_s=$(for ((r = 0; r < runs; r++)); do
  t0=$(now); curl -s -o "$work/curl.bin" "$url"; t1=$(now)
  awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }'
done | median)

winpath() { echo "Z:$1" | tr / '\\'; }
echo "BigGetBench ($triplet, $(basename "$build")): one file of $mb MB in 1 MiB ranges"
"$repo/scripts/winewrap" "$exe" "$url" "$(winpath "$work/ours.bin")" "$runs" | tr -d '\r' >"$work/result"
cat "$work/result"
cmp -s "$work/www/big.bin" "$work/ours.bin" && echo "identical=yes" || echo "identical=NO"
get() { sed -n "s/^$1=//p" "$work/result"; }
printf 'curl_seconds=%.3f\n' "$curl_s"
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
echo "ratio_timer=$(ratio "$(get bigget_timer_seconds)" "$curl_s")"
echo "ratio_continuous=$(ratio "$(get bigget_continuous_seconds)" "$curl_s")"
