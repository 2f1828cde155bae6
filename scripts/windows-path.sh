#!/usr/bin/env bash
# Decides how the Windows tests run on this machine and prints the decision.
# Some machines of our kind cannot execute 32-bit x86 programs at all ("Exec format error"),
# so 32-bit Wine cannot start there; those run a 64-bit build of the same sources under
# 64-bit Wine instead. The probe is a 93-byte static i386 program that only exits 0, so it
# needs nothing installed.
# Usage: windows-path.sh          prints "32" or "64" on stdout, the reason on stderr
#        windows-path.sh --quiet  prints only "32" or "64"
#        KELVRIX_WINDOWS_PATH=64 forces the second answer (to try the emulated machine where
#        32-bit programs would run natively).
set -euo pipefail
if [ "${KELVRIX_WINDOWS_PATH:-}" = 64 ]; then
  echo 64
  [ "${1:-}" = --quiet ] || echo "Windows tests: 64-bit Wine and the 32-bit build in an emulated machine: forced by KELVRIX_WINDOWS_PATH=64" >&2
  exit 0
fi
probe=$(mktemp)
trap 'rm -f "$probe"' EXIT
# ELF header + one program header + mov eax,1; xor ebx,ebx; int 0x80
printf '\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00\x01\x00\x00\x00\x54\x80\x04\x08\x34\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x34\x00\x20\x00\x01\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x80\x04\x08\x00\x80\x04\x08\x5d\x00\x00\x00\x5d\x00\x00\x00\x05\x00\x00\x00\x00\x10\x00\x00\xb8\x01\x00\x00\x00\x31\xdb\xcd\x80' > "$probe"
chmod +x "$probe"
emulated() {  # qemu-user registered for i386 runs the probe, but 32-bit Wine hangs under it
  local entry
  for entry in /proc/sys/fs/binfmt_misc/qemu-i386 /proc/sys/fs/binfmt_misc/qemu-i386-static; do
    [ -f "$entry" ] && head -n 1 "$entry" | grep -qx enabled && return 0
  done
  return 1
}
if err=$("$probe" 2>&1) && ! emulated; then
  echo 32
  [ "${1:-}" = --quiet ] || echo "Windows tests: 32-bit Wine" >&2
elif [ -z "$err" ]; then
  echo 64
  if [ "${1:-}" != --quiet ]; then
    echo "Windows tests: 64-bit Wine: this machine cannot run 32-bit programs (only through qemu-user, under which 32-bit Wine hangs)" >&2
  fi
else
  echo 64
  if [ "${1:-}" != --quiet ]; then
    echo "Windows tests: 64-bit Wine: this machine cannot run 32-bit programs (${err##*: })" >&2
  fi
fi
