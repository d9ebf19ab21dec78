#!/usr/bin/env bash
# Benchmarks the stand-in's request interception (optimised build):
#  - the program's stream resource handler's read loop over 50 MB against a
#    plain memcpy of the same buffer;
#  - a bridge post round trip, the handler answering from memory (median of
#    <posts> posts, measured by the page), against python3 answering the
#    same Chromium's paused requests directly (the floor of the protocol);
#  - a page of 100 small scripts served by the handler chain, against the
#    same page from a local server fetched by Chromium alone (python3 driving
#    it, nothing intercepted), by Chromium through the stand-in
#    (VEL_LIBCEF_FETCH=chromium) and by the stand-in (libcurl);
#  - 50 MB answered by the stream handler, fetched by a page.
#   bench/browser/run-intercept-bench.sh [runs] [posts]
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
runs=${1:-10}
posts=${2:-300}
source "$repo/bench/bench-env.sh"
source "$repo/bench/bench-server.sh"
exe=$(vel_bench_build InterceptBench)
ninja -C "$build" -j3 libcef >/dev/null
unset http_proxy https_proxy
run() { "$repo/scripts/winewrap" "$exe" "$@" 2>/dev/null | tr -d '\r'; }
value() { echo "$1" | awk -v k="$2" '$1 == k { print $2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

stream=$(run stream 50 "$runs")
echo "50 MB: stream handler read loop $(value "$stream" stream_read) ms, memcpy $(value "$stream" memcpy) ms," \
     "ratio $(ratio "$(value "$stream" stream_read)" "$(value "$stream" memcpy)")"

bridge=$(value "$(run bridge "$posts")" bridge)
direct=$(value "$(/usr/bin/python3 "$repo/bench/browser/bench_intercept_direct.py" /usr/bin/chromium bridge "$posts")" bridge)
echo "bridge post round trip (median of $posts, page-measured): stand-in $bridge ms," \
     "python3 answering the same Chromium directly $direct ms (ratio $(ratio "$bridge" "$direct"))"

vel_bench_server "$repo/bench/browser/bench_pages_server.py"
base="http://127.0.0.1:$port"
handled=$(value "$(run many "$runs")" many)
chromium=$(VEL_LIBCEF_FETCH=chromium run many "$runs" "$base" | awk '$1 == "many" { print $2 }')
curl=$(run many "$runs" "$base" | awk '$1 == "many" { print $2 }')
plain=$(value "$(/usr/bin/python3 "$repo/bench/browser/bench_intercept_direct.py" /usr/bin/chromium many "$runs" "$base")" many)
echo "100 scripts to the load event: handler chain $handled ms; from the server: Chromium alone (python3," \
     "nothing intercepted) $plain ms, through the stand-in fetched by Chromium $chromium ms, fetched by the" \
     "stand-in $curl ms; ratios handler chain / Chromium alone $(ratio "$handled" "$plain")," \
     "Chromium through the stand-in / alone $(ratio "$chromium" "$plain"), stand-in fetch / alone $(ratio "$curl" "$plain")"

big=$(value "$(run big 50)" big)
echo "50 MB from the stream handler to a page: ${big%%:*} ms"
