#!/usr/bin/env bash
# Runs one Windows program under Wine in a throw-away prefix inside the build tree.
# Usage: wine-run.sh win32|win64 PROGRAM.exe [ARGS...]
# Optional environment: WINEPREFIX (default: wineprefix beside the program); WINE_EXTRA_OVERRIDES
# (added to WINEDLLOVERRIDES, e.g. "dplayx=n,b"); WINE_SYSTEM_DLLS (files copied into the prefix's
# system directory before the run, e.g. a stand-in library).
# win32 runs the i686 build under 32-bit Wine; win64 runs the x86_64 build under 64-bit Wine,
# for machines that cannot execute 32-bit programs at all.
set -u
arch=$1; shift
case "$arch" in
  win32) wine=wine; wineserver=wineserver ;;
  win64) wine=/usr/lib/wine/wine64; wineserver=/usr/lib/wine/wineserver64 ;;
  *) echo "wine-run: first argument must be win32 or win64, not '$arch'" >&2; exit 2 ;;
esac
if ! command -v "$wine" >/dev/null 2>&1; then
  echo "wine-run: $wine is not installed; run 'make test' (it installs what this machine's Windows tests need)" >&2
  exit 127
fi
prog=$1; shift
export WINEARCH=$arch WINEDEBUG=-all
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}${WINE_EXTRA_OVERRIDES:+;$WINE_EXTRA_OVERRIDES}"
export WINEPREFIX="${WINEPREFIX:-$(cd "$(dirname "$prog")" && pwd)/wineprefix}"
# One prefix set-up at a time, even when CTest runs tests in parallel.
exec 9>"${WINEPREFIX}.lock"
flock 9
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  rm -rf "$WINEPREFIX"
  log="${WINEPREFIX}.boot.log"
  if ! timeout 180 "$wine" wineboot -i >"$log" 2>&1; then
    # Wine's own words say why (for example "Exec format error" where 32-bit programs cannot run).
    echo "wine-run: $wine wineboot -i failed for the prefix $WINEPREFIX; Wine said:" >&2
    tail -n 20 "$log" >&2
    exit 1
  fi
  timeout 60 "$wineserver" -w
fi
for dll in ${WINE_SYSTEM_DLLS:-}; do
  cp -f "$dll" "$WINEPREFIX/drive_c/windows/system32/" || exit 1
done
flock -u 9
timeout "${WINE_TIMEOUT:-600}" "$wine" "$prog" "$@"
rc=$?
[ $rc -eq 124 ] && echo "wine-run: $prog timed out" >&2
exit $rc
