#!/usr/bin/env bash
# The whole client against the local game site (tests/e2e/game_site.py),
# optimised build, a fresh program folder for each run (ClientBench.cpp
# measures):
#   - cold start: from the start of VelClient.exe to the game page's load end
#     (the page's "/echo.php?loaded=1" call), beside the stand-in's bare load
#     of the same page (BrowserBench); the end of the update phase and the
#     client's end are timed as well;
#   - memory: private (anonymous resident) memory of the client with its game
#     tab after 60 s idle;
#   - idle CPU: the client's CPU share over the next 30 s, with the engine's
#     10 ms pump running.
# What could not be measured reads "n/a".
# The site offers no newer build here (no self-update, no restart).
#   bench/e2e/run-client-bench.sh [runs]     (default 5; medians)
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
runs=${1:-5}
source "$repo/bench/bench-env.sh"
source "$repo/bench/bench-server.sh"
bench=$(vel_bench_build ClientBench)
browser=$(vel_bench_build BrowserBench)
vel_bench_server "$repo/tests/e2e/game_site.py" --max-seconds 3600

winpath() { echo "Z:$1" | tr / '\\'; }
folders=()
for i in $(seq "$runs"); do
  folder=$work/client-$i
  mkdir -p "$folder/Chrome/87.4280.2292"
  cp "$build/VelClient.exe" "$build/zlib1.dll" "$build/libcurl.dll" "$build/QuillPatch.dll" "$folder/"
  cp "$build/platform/libcef/libcef.dll" "$folder/Chrome/87.4280.2292/"
  printf '[Main]\r\nCurrentDomain=127.0.0.1:%s\r\n[Config]\r\nProxy=127.0.0.1:%s\r\n' \
    "$port" "$port" > "$folder/VelClient.ini"
  folders+=("$(winpath "$folder")")
done
: > "$work/requests.log"
ours=$("$repo/scripts/winewrap" "$bench" "$(winpath "$work/requests.log")" "$port" \
  "${folders[@]}" | tr -d '\r')
bare=$("$repo/scripts/winewrap" "$browser" "http://127.0.0.1:$port/main.php" 10 | tr -d '\r' |
  awk '$1 == "navigate" { print $2 }')
value() { echo "$ours" | awk -v k="$1" '$1 == k { print $2 }'; }
# A figure with its unit, or "n/a".
show() { if [ -z "$1" ] || [ "$1" = n/a ]; then echo n/a; else echo "$1 $2"; fi; }
echo "cold start to the game page's load end: $(show "$(value cold)" ms) (median of $runs)"
echo "stand-in bare load of the same page: $(show "$bare" ms) (median of 10)"
echo "cold start to the end of the update phase: $(show "$(value update)" ms)"
echo "cold start to the client's end: $(show "$(value end)" ms)"
private=$(value private)
[ "$private" != n/a ] && private=$(awk -v b="$private" 'BEGIN { printf "%.1f", b / 1048576 }')
echo "private memory (anonymous resident) after 60 s idle: $(show "$private" MiB)"
echo "idle CPU with the 10 ms pump: $(show "$(value cpu)" %)"
