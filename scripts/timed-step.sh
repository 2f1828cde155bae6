#!/usr/bin/env bash
# Runs one step of `make test` and notes how long it took; --summary prints every step's time.
# A failing step prints the times so far before make stops.
# Usage: timed-step.sh NAME COMMAND...   |   timed-step.sh --summary
set -uo pipefail
times=build/step-times
mkdir -p build
summary() {
  echo "== time per step"
  awk '{ printf "   %-10s %5d s  %s\n", $1, $2, $3; total += $2 } END { printf "   %-10s %5d s\n", "total", total }' "$times"
}
if [ "$1" = --summary ]; then
  summary
  exit 0
fi
name=$1; shift
start=$(date +%s)
"$@"
rc=$?
echo "$name $(( $(date +%s) - start )) $([ $rc -eq 0 ] && echo ok || echo FAILED)" >> "$times"
if [ $rc -ne 0 ]; then
  summary
fi
exit $rc
