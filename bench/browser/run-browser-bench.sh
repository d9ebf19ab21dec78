#!/usr/bin/env bash
# Benchmarks the stand-in browser against driving the same Chromium directly
# from python3 over the same protocol: navigate → load end, and a script
# round trip, one local page server. Each side gives the median of <runs>
# (default 30) navigations and round trips; the two sides run in turn,
# <pairs> times (at least 5), and the ratio is taken pair by pair.
#   bench/browser/run-browser-bench.sh [runs] [pairs]
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
runs=${1:-30}
pairs=${2:-5}
[ "$pairs" -ge 5 ] || pairs=5
source "$repo/bench/bench-env.sh"
source "$repo/bench/bench-server.sh"
exe=$(vel_bench_build BrowserBench)
ninja -C "$build" -j3 libcef >/dev/null
vel_bench_server "$repo/tests/support/page_server.py"
url="http://127.0.0.1:$port/block"
vel_bench_banner BrowserBench "$exe"
value() { echo "$1" | awk -v k="$2" '$1 == k { print $2 }'; }
navigate=$work/navigate
script=$work/script
for _ in $(seq "$pairs"); do
  ours=$("$repo/scripts/winewrap" "$exe" "$url" "$runs" | tr -d '\r')
  direct=$(/usr/bin/python3 "$repo/bench/browser/bench_browser_direct.py" /usr/bin/chromium "$url" "$runs")
  echo "$(value "$ours" navigate) $(value "$direct" navigate)" >>"$navigate"
  echo "$(value "$ours" script) $(value "$direct" script)" >>"$script"
done
echo "stand-in against python3 driving the same Chromium; ms: median [min-max]"
vel_bench_pairs "navigate to load end" ms <"$navigate"
vel_bench_pairs "script round trip" ms <"$script"
