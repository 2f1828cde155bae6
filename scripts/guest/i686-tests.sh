#!/bin/bash
# Inside the emulated machine: the i686 build tree's CTest suite under 32-bit Wine.
# Every Wine prefix the tests name is a copy-on-write view of the prefix made with the image
# (making one takes about a minute here), and each prefix's Wine session is started before CTest
# with its output elsewhere: a session a test started keeps CTest's output pipe open, and CTest
# then waits for it after the test has ended.
# The window's scenes run last and alone (they wait on a display and on time-outs, and an emulated
# CPU shared with other tests is too slow for a plain machine's time-outs), with every wait in
# them KELVRIX_TIME_SCALE times longer (4 unless set).
# Usage: i686-tests.sh BUILD_TREE [CTEST ARGS...]
set -u
tree=$(cd "$1" && pwd); shift
base=/opt/kelvrix/wineprefix
cd "$tree" || exit 1
prefixes=$( (echo "$tree/wineprefix"; grep -rhoE 'WINEPREFIX=[^;" ]+' --include=CTestTestfile.cmake . |
  sed 's/^WINEPREFIX=//') | sort -u)
n=0
for prefix in $prefixes; do
  n=$((n + 1))
  mkdir -p "$prefix" "/tmp/prefixes/$n/upper" "/tmp/prefixes/$n/work" || exit 1
  mount -t overlay overlay -o "lowerdir=$base,upperdir=/tmp/prefixes/$n/upper,workdir=/tmp/prefixes/$n/work" \
    "$prefix" || { echo "i686 tests: cannot lay the prefix over $prefix"; exit 1; }
done
export WINEARCH=win32 WINEDEBUG=-all
t0=$SECONDS
for prefix in $prefixes; do
  WINEPREFIX=$prefix wineserver -p </dev/null >/dev/null 2>&1
  WINEPREFIX=$prefix WINEDLLOVERRIDES="mscoree,mshtml=" timeout 300 wine wineboot </dev/null >/dev/null 2>&1 &
done
wait
echo "i686 tests: $n Wine sessions started in $((SECONDS - t0)) s"
ctest --output-on-failure -E '^window_wine$' "$@"
rc=$?
KELVRIX_TIME_SCALE=${KELVRIX_TIME_SCALE:-4} ctest --output-on-failure -R '^window_wine$' "$@" || rc=1
exit $rc
