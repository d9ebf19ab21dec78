#!/usr/bin/env bash
# crash-fails-fast.sh WINEWRAP PROGRAM: runs a program that crashes through
# the test wrapper, as CTest runs a test program (its output read through a
# pipe until its end), and checks that the crash ends it within seconds with
# a failing exit code and a backtrace in its output: once plainly, once
# while a test server that it started shares its output.
set -uo pipefail
wrap=$1 program=$2 limit=30
fail=0
for test in WritesThroughNull WritesThroughNullWhileItsServerRuns; do
  start=$(date +%s)
  output=$(timeout $((limit + 30)) "$wrap" "$program" --gtest_filter="FaultProgram.$test" 2>&1)
  rc=$?
  elapsed=$(( $(date +%s) - start ))
  echo "$output"
  echo "crash-fails-fast: $test: exit code $rc after ${elapsed} s"
  [ "$rc" -ne 0 ] || { echo "crash-fails-fast: the crash was reported as success"; fail=1; }
  [ "$elapsed" -le "$limit" ] || { echo "crash-fails-fast: took longer than $limit s"; fail=1; }
  grep -q 'FATAL: unhandled exception c0000005' <<<"$output" || { echo "crash-fails-fast: no fault report"; fail=1; }
  grep -q 'FaultProgram.exe+0x' <<<"$output" || { echo "crash-fails-fast: no frame of the program"; fail=1; }
  grep -q 'Backtrace:' <<<"$output" || { echo "crash-fails-fast: no backtrace"; fail=1; }
done
exit $fail
