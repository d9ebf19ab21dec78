#!/usr/bin/env bash
# Benchmarks the page bridge through the tabs over the engine stand-in:
# bridge posts per second from a page and the median round trip
# post → plug-in → ExecuteJavaScript → page, one local page server.
#   bench/shell/run-bridge-bench.sh [posts] [round trips]
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
posts=${1:-1000}
trips=${2:-200}
source "$repo/bench/bench-env.sh"
exe=$(vel_bench_build BridgeBench)
ninja -C "$build" -j3 libcef >/dev/null
work=$(mktemp -d)
server_pid=
cleanup() {
  touch "$work/stop"
  if [ -n "$server_pid" ]; then wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
/usr/bin/python3 "$repo/tests/support/bridge_page_server.py" --port-file "$work/port" --stop-file "$work/stop" &
server_pid=$!
while [ ! -s "$work/port" ]; do sleep 0.05; done
"$repo/scripts/winewrap" "$exe" "http://127.0.0.1:$(cat "$work/port")/bench" "$posts" "$trips" | tr -d '\r'
