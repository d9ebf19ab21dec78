#!/usr/bin/env bash
# The whole client against the local game site (tests/e2e/game_site.py),
# optimised build, a fresh program folder for each run, each run paired with
# its references (ClientBench.cpp, chromium_cold_start.py and
# TimerFloorBench.cpp measure):
#   - cold start: from the start of VelClient.exe to the game page's load end
#     (the page's "/echo.php?loaded=1" call), against Chromium's own cold
#     start to the same page driven directly over DevTools; the marks of the
#     update phase and the client's end are timed as well, and the page's own
#     load (from the request for it to that call) against Chromium's;
#   - memory: private (anonymous resident) memory of the client with its game
#     tab after 60 s idle, against the engine stand-in alone hosting the same
#     page for as long (BrowserBench's host mode, run after each client);
#     then both again with the engine's processes (Chromium's, which hold
#     the engine's memory, and the stand-in's watchdog), proportional shares
#     (engine_processes.py, run during an idle phase, lists them one by one);
#   - idle CPU: the client's CPU share over the next 30 s, with the engine's
#     10 ms pump running, against a bare Win32 program with a 10 ms SetTimer
#     loop (both read from their Linux process).
# Every figure is printed as median (min..max) over the runs; the ratios are
# taken run by run. What could not be measured reads "n/a".
# The site offers no newer build here (no self-update, no restart).
#   bench/e2e/run-client-bench.sh [runs]     (default 5)
# VEL_CLIENT_BENCH_IDLE=0 leaves out the 90 s idle part of each run.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
runs=${1:-5}
idle=${VEL_CLIENT_BENCH_IDLE:-1}
chromium=${VEL_CHROMIUM:-/usr/bin/chromium}
source "$repo/bench/bench-env.sh"
source "$repo/bench/bench-server.sh"
bench=$(vel_bench_build ClientBench)
floor=$(vel_bench_build TimerFloorBench)
reference=$(vel_bench_build BrowserBench)
vel_bench_server "$repo/tests/e2e/game_site.py" --max-seconds 7200

if [ "${triplet%%-*}" = x86_64 ]; then loader=/usr/lib/wine/wine64; else loader=/usr/lib/wine/wine; fi
echo "ClientBench: $triplet build $(basename "$build") at $(git -C "$repo" rev-parse --short HEAD)," \
  "$("$loader" --version 2>/dev/null || echo 'wine ?'), $("$chromium" --version 2>/dev/null || echo "$chromium")," \
  "$runs runs, load $(cut -d' ' -f1-3 /proc/loadavg)"

winpath() { echo "Z:$1" | tr / '\\'; }
export VEL_CLIENT_BENCH_REFERENCE
VEL_CLIENT_BENCH_REFERENCE=$(winpath "$reference")
results=$work/results
: > "$results"
for i in $(seq "$runs"); do
  folder=$work/client-$i
  mkdir -p "$folder/Chrome/87.4280.2292"
  cp "$build/VelClient.exe" "$build/zlib1.dll" "$build/libcurl.dll" "$build/QuillPatch.dll" \
    "$build/bass.dll" "$folder/"
  cp "$build/platform/libcef/libcef.dll" "$folder/Chrome/87.4280.2292/"
  # Debug=1: the log's marks of the update phase.
  printf '[Main]\r\nCurrentDomain=127.0.0.1:%s\r\nDebug=1\r\n[Config]\r\nProxy=127.0.0.1:%s\r\n' \
    "$port" "$port" > "$folder/VelClient.ini"
  : > "$work/requests.log"
  "$repo/scripts/winewrap" "$bench" "$(winpath "$work/requests.log")" "$port" \
    "$(winpath "$work/site-cert.pem")" "$idle" "$(winpath "$folder")" | tr -d '\r' |
    awk '$1 == "run"' | sed "s/^run [0-9]*/client/" | tee -a "$results"
  : > "$work/requests.log"
  /usr/bin/python3 "$repo/bench/e2e/chromium_cold_start.py" "$chromium" \
    "https://127.0.0.1:$port/main.php" "$work/requests.log" |
    awk '{ print "chromium " $1 "=" $2 }' | tee -a "$results"
  if [ "$idle" != 0 ]; then
    "$repo/scripts/winewrap" "$floor" 30 </dev/null | tr -d '\r' |
      awk '$1 == "cpu-percent" { print "floor cpu-percent=" $2 }' | tee -a "$results"
  fi
  rm -rf "$folder"
done

# The values of one figure ("<who> <key>"), one a line, in run order.
values() { awk -v w="$1" -v k="$2" '$1 == w { for (i = 2; i <= NF; ++i) {
  split($i, kv, "="); if (kv[1] == k) print kv[2] } }' "$results"; }
# "median (min..max)" of the values on standard input, or "n/a".
spread() { sort -g | awk '{ v[NR] = $1 } END { if (!NR) { print "n/a"; exit }
  printf "%.1f (%.1f..%.1f)", v[int((NR + 1) / 2)], v[1], v[NR] }'; }
# Run-by-run ratios of two figures (runs where both were measured).
ratios() { paste <(values "$1" "$2") <(values "$3" "$4") |
  awk 'NF == 2 && $2 > 0 { print $1 / $2 }' | spread; }

echo "cold start to the game page's load end, ms: client $(values client cold | spread)," \
  "Chromium directly $(values chromium cold | spread), ratio $(ratios client cold chromium cold)"
echo "the game page's own load, from its request to its load end, ms: client $(values client page | spread)," \
  "Chromium directly $(values chromium page | spread), ratio $(ratios client page chromium page)"
for k in update-start check-done domain-request domains engine-request probe-created \
         probe-loaded update game-request end; do
  echo "  client's $k, ms from its start: $(values client $k | spread)"
done
# Run-by-run spans between two marks of the client.
span() { paste <(values client "$1") <(values client "$2") | awk 'NF == 2 { print $2 - $1 }' | spread; }
echo "  spans, ms: process start to update phase $(values client update-start | spread);" \
  "build check $(span update-start check-done); pause and domain list $(span check-done domains);" \
  "domain-list request to the engine's first request $(span domain-request engine-request);" \
  "probe page $(span probe-created probe-loaded); content update and end of phase" \
  "$(span probe-loaded update); end of phase to the game page's load end $(span update cold)," \
  "of which: end of phase to the engine's request for the game page $(span update game-request)," \
  "the page's own load $(span game-request cold)"
if [ "$idle" != 0 ]; then
  echo "private memory (anonymous resident) after 60 s idle, MiB: client $(values client private-mib | spread)," \
    "the stand-in alone on the same page $(values client reference-private-mib | spread)," \
    "ratio $(ratios client private-mib client reference-private-mib)"
  echo "the same with the engine's processes (Chromium's and the watchdog; proportional), MiB:" \
    "client $(values client tree-mib | spread)," \
    "the stand-in alone on the same page $(values client reference-tree-mib | spread)," \
    "ratio $(ratios client tree-mib client reference-tree-mib)"
  echo "idle CPU with the 10 ms pump, %: client $(values client cpu-percent | spread)," \
    "bare 10 ms SetTimer program $(values floor cpu-percent | spread)," \
    "ratio $(ratios client cpu-percent floor cpu-percent)"
fi
