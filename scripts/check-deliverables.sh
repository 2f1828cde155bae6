#!/usr/bin/env bash
# Checks the 32-bit Windows deliverables without running them, so it holds on machines that
# cannot execute 32-bit programs too:
# - each is a PE32 i386 file that needs no DLL beside it (every import a system DLL, never the
#   mingw C++/gcc/thread runtime);
# - dplayx.dll exports what the game looks up, by name and by ordinal, under the platform
#   library's own name, and each exported function is stdcall with the platform's argument
#   bytes: it returns with "ret $N" (the callee pops the arguments), never a bare "ret".
set -euo pipefail
objdump=${OBJDUMP:-i686-w64-mingw32-objdump}
status=0
fail() { echo "$*"; status=1; }

check_dplayx() {
  local f=$1 dump
  dump=$($objdump -p "$f")
  grep -qE '^Name[[:space:]]+[0-9a-f]+ Dplayx\.dll$' <<<"$dump" || fail "$f: library name is not Dplayx.dll"
  grep -qE '^Ordinal Base[[:space:]]+1$' <<<"$dump" || fail "$f: ordinal base is not 1"
  grep -qE 'Export Address Table[[:space:]]+0000000b$' <<<"$dump" || fail "$f: not 11 export address entries"
  # name -> ordinal, as the platform library numbers them (7 and 8 are not exported)
  local expected="DirectPlayCreate 1
DirectPlayEnumerateA 2
DirectPlayEnumerateW 3
DirectPlayLobbyCreateA 4
DirectPlayLobbyCreateW 5
gdwDPlaySPRefCount 6
DirectPlayEnumerate 9
DllCanUnloadNow 10
DllGetClassObject 11"
  local actual
  actual=$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$dump" |
    sed -n 's/^[[:space:]]*\[ *\([0-9]*\)\] \(.*\)$/\2 \1/p' | awk '{ print $1, $2 + 1 }' | sort)
  if [ "$actual" != "$(sort <<<"$expected")" ]; then
    fail "$f: exports by name and ordinal differ from the platform library's:"
    diff <(sort <<<"$expected") <(echo "$actual") | sed 's/^/    /' || true
  fi
  # stdcall: the decorated symbol carries the argument bytes; every return pops exactly them.
  local disasm fn bytes block rets
  disasm=$($objdump -d "$f")
  for fn in DirectPlayCreate@12 DirectPlayEnumerateA@8 DirectPlayEnumerateW@8 DirectPlayEnumerate@8 \
            DirectPlayLobbyCreateA@20 DirectPlayLobbyCreateW@20 DllCanUnloadNow@0 DllGetClassObject@12; do
    bytes=${fn#*@}
    block=$(awk -v label="<_$fn>:" 'index($0, label) { on = 1; next } on && /^$/ { exit } on' <<<"$disasm")
    if [ -z "$block" ]; then fail "$f: no stdcall function _$fn"; continue; fi
    rets=$(grep -oE $'\tret[[:space:]]*(\\$0x[0-9a-f]+)?' <<<"$block" | sed 's/[[:space:]]//g' | sort -u)
    local want="ret"
    [ "$bytes" -gt 0 ] && want="ret\$0x$(printf '%x' "$bytes")"
    if [ -z "$rets" ]; then
      fail "$f: _$fn never returns by itself"
    elif [ "$rets" != "$want" ]; then
      fail "$f: _$fn returns with '$(tr '\n' ' ' <<<"$rets")', expected '$want'"
    fi
  done
}

for f in "$@"; do
  if [ ! -f "$f" ]; then fail "missing: $f"; continue; fi
  fmt=$($objdump -f "$f" | sed -n 's/.*file format //p')
  [ "$fmt" = "pei-i386" ] || fail "$f: not PE32 i386 ($fmt)"
  bad=$($objdump -p "$f" | sed -n 's/^\tDLL Name: //p' | grep -Ei 'libstdc|libgcc|libwinpthread|^lib' || true)
  [ -z "$bad" ] || fail "$f: needs runtime DLLs: $bad"
  case "$(basename "$f")" in dplayx.dll) check_dplayx "$f" ;; esac
done
[ $status -eq 0 ] && echo "deliverables ok: $*"
exit $status
