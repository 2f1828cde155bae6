#!/usr/bin/env bash
# Installs what the builds and tests need on Debian 12 (as root). Quick when all is there.
# The Windows test path decides the Wine packages: 32-bit Wine (wine, wine32:i386) where this
# machine runs 32-bit programs, otherwise 64-bit Wine and the x86_64 cross compilers, and what
# builds and boots the emulated machine that runs the 32-bit programs' tests there
# (scripts/guest/).
set -euo pipefail
cd "$(dirname "$0")/.."
PKGS=(cmake make g++ clang libclang-rt-14-dev libgtest-dev libgmock-dev googletest libbenchmark-dev
      zlib1g-dev libcli11-dev nlohmann-json3-dev g++-mingw-w64-i686 xvfb xdotool imagemagick util-linux
      ccache chromium jq)
path=$(scripts/windows-path.sh --quiet)
if [ "$path" = 32 ]; then
  PKGS+=(wine wine32:i386)
else
  PKGS+=(wine64 g++-mingw-w64-x86-64-posix qemu-system-x86 qemu-utils mmdebstrap e2fsprogs)
fi
# npm fetches the report's charting library; a node that already brings its own npm is kept.
command -v npm >/dev/null 2>&1 || PKGS+=(nodejs npm)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  echo "Installing: ${missing[*]}"
  if [ "$path" = 32 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    $SUDO dpkg --add-architecture i386
  fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The report's charting library, at the version the lock file pins; again only when the lock changed.
if [ -f package-lock.json ] && ! [ node_modules/.kelvrix-lock -nt package-lock.json ]; then
  echo "Installing the npm packages of package-lock.json"
  npm ci --no-audit --no-fund --loglevel=error
  touch node_modules/.kelvrix-lock
fi
