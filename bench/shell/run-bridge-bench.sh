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
source "$repo/bench/bench-server.sh"
exe=$(vel_bench_build BridgeBench)
vel_bench_banner BridgeBench "$exe"
ninja -C "$build" -j3 libcef >/dev/null
vel_bench_server "$repo/tests/support/bridge_page_server.py"
"$repo/scripts/winewrap" "$exe" "http://127.0.0.1:$port/bench" "$posts" "$trips" | tr -d '\r'
