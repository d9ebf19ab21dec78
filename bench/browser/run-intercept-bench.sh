#!/usr/bin/env bash
# Benchmarks the stand-in's request interception (optimised build):
#  - the program's stream resource handler's read loop over 50 MB against a
#    plain memcpy of the same buffer;
#  - a bridge post round trip, the handler answering from memory (median of
#    <posts> posts, measured by the page), against python3 answering the
#    same Chromium's paused requests directly (the floor of the protocol),
#    and against python3 with the DevTools domains on that the stand-in
#    enables (Page, Network, Runtime: Chromium then sends every request's
#    network events as well);
#  - a page of 100 small scripts served by the handler chain, against the
#    same page from a local server fetched by Chromium alone (python3 driving
#    it, nothing intercepted), by Chromium through the stand-in
#    (VEL_LIBCEF_FETCH=chromium) and by the stand-in (libcurl); and, for what
#    the protocol itself costs, Chromium fetching them with python3 pausing
#    every request and continuing it at once;
#  - 50 MB answered by the stream handler, fetched by a page.
# The compared figures come from <pairs> runs in turn (at least 5); each
# ratio is taken pair by pair and printed with its spread.
#   bench/browser/run-intercept-bench.sh [runs] [posts] [pairs]
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
runs=${1:-10}
posts=${2:-300}
pairs=${3:-5}
[ "$pairs" -ge 5 ] || pairs=5
source "$repo/bench/bench-env.sh"
source "$repo/bench/bench-server.sh"
exe=$(vel_bench_build InterceptBench)
vel_bench_banner InterceptBench "$exe"
ninja -C "$build" -j3 libcef >/dev/null
unset http_proxy https_proxy
run() { "$repo/scripts/winewrap" "$exe" "$@" 2>/dev/null | tr -d '\r'; }
value() { echo "$1" | awk -v k="$2" '$1 == k { print $2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

stream=$(run stream 50 "$runs")
echo "50 MB: stream handler read loop $(value "$stream" stream_read) ms, memcpy $(value "$stream" memcpy) ms," \
     "ratio $(ratio "$(value "$stream" stream_read)" "$(value "$stream" memcpy)")"

direct() { /usr/bin/python3 "$repo/bench/browser/bench_intercept_direct.py" /usr/bin/chromium "$@"; }
for _ in $(seq "$pairs"); do
  bridge=$(value "$(run bridge "$posts")" bridge)
  echo "$bridge $(value "$(direct bridge "$posts")" bridge)" >>"$work/bridge"
  echo "$bridge $(value "$(direct bridge-domains "$posts")" bridge)" >>"$work/bridge-domains"
done
echo "bridge post round trip (median of $posts posts each, page-measured):"
vel_bench_pairs "  stand-in / python3 answering directly" ms <"$work/bridge"
vel_bench_pairs "  stand-in / python3, the same domains on" ms <"$work/bridge-domains"

vel_bench_server "$repo/bench/browser/bench_pages_server.py"
base="http://127.0.0.1:$port"
for _ in $(seq "$pairs"); do
  plain=$(value "$(direct many "$runs" "$base")" many)
  echo "$(value "$(run many "$runs")" many) $plain" >>"$work/handled"
  echo "$(VEL_LIBCEF_FETCH=chromium run many "$runs" "$base" | awk '$1 == "many" { print $2 }') $plain" >>"$work/chromium"
  echo "$(run many "$runs" "$base" | awk '$1 == "many" { print $2 }') $plain" >>"$work/curl"
  echo "$(value "$(direct many-paused "$runs" "$base")" many) $plain" >>"$work/paused"
done
echo "100 scripts to the load event (median of $runs loads each), against Chromium alone fetching them from" \
     "the server (python3 driving it, nothing intercepted):"
vel_bench_pairs "  served by the handler chain" ms <"$work/handled"
vel_bench_pairs "  through the stand-in, fetched by Chromium" ms <"$work/chromium"
vel_bench_pairs "  through the stand-in, fetched by it" ms <"$work/curl"
vel_bench_pairs "  python3 pausing and continuing each" ms <"$work/paused"

big=$(value "$(run big 50)" big)
echo "50 MB from the stream handler to a page: ${big%%:*} ms"
