#!/usr/bin/env bash
# The main job for now: list the deliverables, then write a small sample demo with the
# recorder's demo writer and show it with the kvx tool.
# Usage: run-demo.sh NATIVE_BUILD_DIR
set -euo pipefail
native=$1
echo "Deliverables in dist/:"
ls -l dist/
file dist/*.exe dist/*.dll 2>/dev/null || true

kvx="$native/kvx"
if [ ! -x "$kvx" ]; then
  echo "no kvx tool in $native: build it first (make native)" >&2
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sample="$work/sample.kvx"

echo
echo "== kvx sample: a made-up demo written with the demo writer"
"$kvx" sample "$sample"
echo
echo "== kvx info sample.kvx"
"$kvx" info "$sample"
echo
echo "== kvx dump sample.kvx | head"
# head closes the pipe early; that is not a failure of the tool.
("$kvx" dump "$sample" || true) | head -n 12
echo
echo "== kvx check sample.kvx"
"$kvx" check "$sample"

if [ -f dist/kvx.exe ] && command -v wine >/dev/null 2>&1; then
  echo
  echo "== dist/kvx.exe info sample.kvx (under Wine)"
  # The Windows build's prefix, so a prefix is only set up once.
  WINEPREFIX="${WINEPREFIX:-$PWD/build/win/wineprefix}" WINE_TIMEOUT=120 \
    cmake/wine-run.sh dist/kvx.exe info "$sample" ||
    echo "(kvx.exe did not run under Wine here)"
fi
