#!/usr/bin/env bash
# The line-of-sight stubs of the Windows build, disassembled and compared with the instructions
# they must be. Where the build is 64-bit (machines without 32-bit Wine) the patched routines
# cannot be run, and this says so.
# Usage: los_stubs_check.sh win32|win64 WINE-RUN DUMP.exe EXPECTED.txt WORKDIR
set -u
arch=$1 wine_run=$2 dump=$3 expected=$4 work=$5
mkdir -p "$work" && cd "$work" || exit 1
rm -f los_stubs.bin
"$wine_run" "$arch" "$dump" los_stubs.bin || { echo "los: the stub dump program failed" >&2; exit 1; }
objdump=""
for tool in i686-w64-mingw32-objdump x86_64-w64-mingw32-objdump objdump; do
  if command -v "$tool" >/dev/null 2>&1; then objdump=$tool; break; fi
done
[ -n "$objdump" ] || { echo "los: no objdump to disassemble the stubs with" >&2; exit 1; }
"$objdump" -D -b binary -m i386 -M intel los_stubs.bin |
  awk -F'\t' 'NF>=3 {gsub(/ +/," ",$3); sub(/ +$/,"",$3); a=$1; gsub(/[ :]/,"",a); print a "\t" $3}' >seen.txt
grep -v '^#' "$expected" >expected.txt
if ! diff -u expected.txt seen.txt; then
  echo "los: the stubs are not the expected instructions" >&2
  exit 1
fi
echo "los: the stubs' $(wc -l <seen.txt) instructions are the expected ones ($objdump)"
if [ "$arch" = win64 ]; then
  echo "los: running the patched routines on a fake game image is NOT POSSIBLE on this machine: it needs a 32-bit program under 32-bit Wine, and this is the 64-bit build"
fi
