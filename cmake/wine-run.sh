#!/usr/bin/env bash
# Runs one Windows program under Wine in a throw-away 32-bit prefix inside the build tree.
# Usage: wine-run.sh PROGRAM.exe [ARGS...]   (WINEPREFIX may be set by the caller)
set -u
if ! command -v wine >/dev/null 2>&1; then
  echo "wine-run: Wine is not installed; run 'make test' (it installs wine and wine32:i386)" >&2
  exit 127
fi
prog=$1; shift
export WINEARCH=win32 WINEDEBUG=-all
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
export WINEPREFIX="${WINEPREFIX:-$(cd "$(dirname "$prog")" && pwd)/wineprefix}"
# One prefix set-up at a time, even when CTest runs tests in parallel.
exec 9>"${WINEPREFIX}.lock"
flock 9
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  rm -rf "$WINEPREFIX"
  if ! timeout 120 wineboot -i >/dev/null 2>&1; then
    echo "wine-run: could not create the Wine prefix $WINEPREFIX" >&2
    exit 1
  fi
  timeout 60 wineserver -w
fi
flock -u 9
timeout "${WINE_TIMEOUT:-600}" wine "$prog" "$@"
rc=$?
[ $rc -eq 124 ] && echo "wine-run: $prog timed out" >&2
exit $rc
