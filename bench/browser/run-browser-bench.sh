#!/usr/bin/env bash
# Benchmarks the stand-in browser against driving the same Chromium directly
# from python3 over the same protocol: navigate → load end, and a script
# round trip, medians over <runs> (default 30), one local page server.
#   bench/browser/run-browser-bench.sh [runs]
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
runs=${1:-30}
source "$repo/bench/bench-env.sh"
exe=$(vel_bench_build BrowserBench)
ninja -C "$build" -j3 libcef >/dev/null
work=$(mktemp -d)
server_pid=
cleanup() {
  touch "$work/stop"
  if [ -n "$server_pid" ]; then wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
/usr/bin/python3 "$repo/tests/support/page_server.py" --port-file "$work/port" --stop-file "$work/stop" &
server_pid=$!
while [ ! -s "$work/port" ]; do sleep 0.05; done
url="http://127.0.0.1:$(cat "$work/port")/block"
ours=$("$repo/scripts/winewrap" "$exe" "$url" "$runs" | tr -d '\r')
direct=$(/usr/bin/python3 "$repo/bench/browser/bench_browser_direct.py" /usr/bin/chromium "$url" "$runs")
value() { echo "$1" | awk -v k="$2" '$1 == k { print $2 }'; }
for k in navigate script; do
  a=$(value "$ours" $k)
  b=$(value "$direct" $k)
  echo "$k: stand-in ${a} ms, python direct ${b} ms, ratio $(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.2f", a / b }')"
done
