#!/usr/bin/env bash
# Benchmarks the stand-in browser against driving the same Chromium directly
# from python3 over the same protocol: navigate → load end, and a script
# round trip, medians over <runs> (default 30), one local page server.
#   bench/browser/run-browser-bench.sh [runs]
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
runs=${1:-30}
source "$repo/bench/bench-env.sh"
source "$repo/bench/bench-server.sh"
exe=$(vel_bench_build BrowserBench)
ninja -C "$build" -j3 libcef >/dev/null
vel_bench_server "$repo/tests/support/page_server.py"
url="http://127.0.0.1:$port/block"
ours=$("$repo/scripts/winewrap" "$exe" "$url" "$runs" | tr -d '\r')
direct=$(/usr/bin/python3 "$repo/bench/browser/bench_browser_direct.py" /usr/bin/chromium "$url" "$runs")
value() { echo "$1" | awk -v k="$2" '$1 == k { print $2 }'; }
for k in navigate script; do
  a=$(value "$ours" $k)
  b=$(value "$direct" $k)
  echo "$k: stand-in ${a} ms, python direct ${b} ms, ratio $(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.2f", a / b }')"
done
