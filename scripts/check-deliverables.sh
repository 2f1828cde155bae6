#!/usr/bin/env bash
# Checks that each Windows deliverable is a PE32 i386 file that needs no DLL beside it:
# every import must be a system DLL, never the mingw C++/gcc/thread runtime.
set -euo pipefail
objdump=${OBJDUMP:-i686-w64-mingw32-objdump}
status=0
for f in "$@"; do
  if [ ! -f "$f" ]; then echo "missing: $f"; status=1; continue; fi
  fmt=$($objdump -f "$f" | sed -n 's/.*file format //p')
  if [ "$fmt" != "pei-i386" ]; then echo "$f: not PE32 i386 ($fmt)"; status=1; fi
  bad=$($objdump -p "$f" | sed -n 's/^\tDLL Name: //p' | grep -Ei 'libstdc|libgcc|libwinpthread|^lib' || true)
  if [ -n "$bad" ]; then echo "$f: needs runtime DLLs: $bad"; status=1; fi
done
[ $status -eq 0 ] && echo "deliverables ok: $*"
exit $status
