#!/usr/bin/env bash
# Benchmarks the client installation to the Last page with the content
# download off (ClientInstallBench: the wizard's installation thread
# unpacking bin.7z and binFlash.7z and copying the nine program files, then
# the shortcuts, the uninstall entry and the ini, pumped by the form's tick)
# against Debian's 7zz x of the same two archives plus cp of the same nine
# files into a fresh folder.
#   bench/setup/run-client-install-bench.sh [pairs]
# Both sides write into fresh folders of one temporary folder, one pair
# after the other; the first pair's two folders are compared. The
# shortcuts and the uninstall entry go to the benchmark build's own wine
# prefix and are removed after each run. The optimised build lives in
# <repo>/build-bench (see bench/bench-env.sh).
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
pairs=${1:-7}

source "$repo/bench/bench-env.sh"
exe=$(vel_bench_build ClientInstallBench)
payload=$build/setuppayload
app_files="VelClient.exe 7zxa.dll bass.dll libcurl.dll QuillPatch.dll xvid.ax xvidcore.dll
  xvidvfw.dll zlib1.dll"
engine="Chrome/87.4280.2292"
work=$(mktemp -d -p "${VEL_BENCH_TMP:-/tmp}")
trap 'rm -rf "$work"' EXIT

winpath() { echo "Z:$1" | tr / '\\'; }
now() { date +%s.%N; }
get() { sed -n "s/^$1=//p" "$2"; }

vel_bench_banner ClientInstallBench "$exe"
echo "archives: bin.7z $(stat -c %s "$payload/bin.7z") bytes, binFlash.7z" \
  "$(stat -c %s "$payload/binFlash.7z") bytes; nine program files" \
  "$(cd "$payload" && du -cb $app_files | tail -1 | cut -f1) bytes"
for ((r = 1; r <= pairs; r++)); do
  ours=$work/ours-$r/Game
  mkdir -p "$work/ours-$r"
  "$repo/scripts/winewrap" "$exe" "$(winpath "$payload")" "$(winpath "$ours")" \
    | tr -d '\r' >"$work/result-$r"

  ref=$work/ref-$r/Game
  t0=$(now)
  mkdir -p "$ref/$engine/Flash"
  7zz x -bd -y -o"$ref/$engine" "$payload/bin.7z" >/dev/null
  7zz x -bd -y -o"$ref/$engine/Flash" "$payload/binFlash.7z" >/dev/null
  (cd "$payload" && cp $app_files "$ref/")
  t1=$(now)

  if [ "$r" = 1 ]; then
    # The reference has no ini; everything else is the same.
    diff -r -x VelClient.ini "$ours" "$ref" >/dev/null && echo "identical=yes" || echo "identical=NO"
  fi
  echo "$(get install_seconds "$work/result-$r") $(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')" \
    >>"$work/pairs"
  for key in archives_unpacked_seconds thread_seen_done_seconds last_tick_work_seconds \
    again_shortcuts_seconds again_uninstall_entry_seconds again_ini_seconds; do
    get $key "$work/result-$r" >>"$work/$key"
  done
  rm -rf "$work/ours-$r" "$work/ref-$r"
done
vel_bench_pairs "install to the Last page vs 7zz x + cp" s <"$work/pairs"
vel_bench_pairs "  ours: both archives unpacked (tick)" s <"$work/archives_unpacked_seconds"
vel_bench_pairs "  ours: thread seen done (tick)" s <"$work/thread_seen_done_seconds"
vel_bench_pairs "  ours: shortcuts, uninstall entry, ini" s <"$work/last_tick_work_seconds"
vel_bench_pairs "  repeated alone: the shortcuts" s <"$work/again_shortcuts_seconds"
vel_bench_pairs "  repeated alone: the uninstall entry" s <"$work/again_uninstall_entry_seconds"
vel_bench_pairs "  repeated alone: the ini" s <"$work/again_ini_seconds"
echo "load at the end $(cut -d' ' -f1-3 /proc/loadavg)"
