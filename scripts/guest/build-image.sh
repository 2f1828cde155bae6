#!/usr/bin/env bash
# Makes the emulated machine that runs the 32-bit Windows programs' tests where this machine
# cannot execute 32-bit code: Debian 12 amd64 with i386 packages, made from Debian packages only,
# with 32-bit Wine, a virtual display and the tools the tests call, and one 32-bit Wine prefix
# made inside it once. Prints the image's directory (root.img, vmlinuz, initrd.img) on stdout.
# The image is kept in KELVRIX_GUEST_CACHE (default /var/cache/kelvrix-guest, outside any clone so
# every clone of this machine shares it) under a name made from this script and the machine's
# first process (guest-init.sh), and is made again when missing or when either changes. Needs
# root (mmdebstrap --mode=root).
# Usage: build-image.sh                   makes the image if needed, prints its directory
#        build-image.sh --background LOG  starts making it behind other work when it is missing
#                                         (its output in LOG); a later call waits for it
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/boot.sh"
cache=${KELVRIX_GUEST_CACHE:-/var/cache/kelvrix-guest}
key=$(cat "$here/build-image.sh" "$here/guest-init.sh" | sha256sum | cut -c1-16)
image=$cache/debian12-wine32-$key
mkdir -p "$cache"
if [ "${1:-}" = --background ]; then
  [ -f "$image/ready" ] && exit 0
  log=${2:-/dev/null}
  echo "guest image: missing; making it in the background meanwhile (log: $log)" >&2
  setsid "$0" </dev/null >"$log" 2>&1 &
  exit 0
fi
# One build at a time per machine; a second caller waits for it and uses its image.
exec 8>"$cache/.lock"
if ! flock -n 8; then
  echo "guest image: waiting for the build under way" >&2
  if ! flock -w 3600 8; then
    echo "guest image: another build held the lock for an hour" >&2
    exit 1
  fi
fi
if [ -f "$image/ready" ]; then
  touch "$image/ready"
  echo "$image"
  exit 0
fi
# Images of older scripts no clone has used for two days go.
find "$cache" -mindepth 2 -maxdepth 2 -name ready -mtime +2 -printf '%h\n' | xargs -r rm -rf
work=$cache/build-$key
rm -rf "$work" "$image"
mkdir -p "$work/run"
t0=$SECONDS
suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
# The guest fetches from the same places as this machine: its own apt sources, read now.
sources=()
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
  [ -s "$f" ] && grep -qE '^[[:space:]]*(deb|Types:|URIs:)' "$f" && sources+=("$f")
done
[ ${#sources[@]} -gt 0 ] || { echo "guest image: no apt sources found in /etc/apt" >&2; exit 1; }
packages=linux-image-amd64,initramfs-tools,kmod,udev,mount,procps,iproute2,psmisc,util-linux,
packages+=wine,wine64,wine32:i386,xvfb,xauth,x11-utils,xdotool,imagemagick,binutils-mingw-w64-i686,cmake,file
echo "guest image: installing Debian $suite (amd64 + i386) into $work/rootfs" >&2
if ! timeout 1800 mmdebstrap --mode=root --variant=apt --architectures=amd64,i386 \
    --include="$packages" --aptopt='Acquire::Retries "3"' \
    --customize-hook='install -m 755 '"$here/guest-init.sh"' "$1/usr/local/sbin/kelvrix-init"' \
    --customize-hook='rm -rf "$1"/usr/share/doc/* "$1"/usr/share/man/* "$1"/var/cache/apt/*.bin' \
    "$suite" "$work/rootfs" "${sources[@]}" >"$work/mmdebstrap.log" 2>&1; then
  echo "guest image: mmdebstrap failed; its last lines:" >&2
  tail -n 30 "$work/mmdebstrap.log" >&2
  exit 1
fi
t1=$SECONDS
cp -L "$work/rootfs/vmlinuz" "$work/vmlinuz"
cp -L "$work/rootfs/initrd.img" "$work/initrd.img"
# mke2fs says "Creating regular file" on stdout even when quiet; stdout is only for the path.
timeout 600 mkfs.ext4 -q -F -L kelvrix -d "$work/rootfs" "$work/root.img" 8G >&2
rm -rf "$work/rootfs"
t2=$SECONDS
# The 32-bit prefix every test's prefix starts from, made once inside the machine.
cat >"$work/run/job" <<'JOB'
#!/bin/bash
export WINEPREFIX=/opt/kelvrix/wineprefix WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
rm -rf "$WINEPREFIX"
mkdir -p /opt/kelvrix
wine --version || exit 1
# On a busy machine the first boot can outlast Wine's own five-minute wait for it ("boot event
# wait timed out"); the set-up still finishes in the background, and an update completes it.
timeout 1200 wineboot -i </dev/null >/tmp/wineboot.log 2>&1 || echo "wineboot -i: status $?"
timeout 600 wineserver -w
if ! timeout 300 wine cmd /c exit 0 </dev/null >>/tmp/wineboot.log 2>&1; then
  echo "the prefix does not run a program yet: updating it"
  timeout 1200 wineboot -u </dev/null >>/tmp/wineboot.log 2>&1
  timeout 600 wineserver -w
fi
if [ ! -f "$WINEPREFIX/system.reg" ] || ! timeout 300 wine cmd /c exit 0 </dev/null >>/tmp/wineboot.log 2>&1; then
  echo "the prefix does not work; Wine said:"
  tail -n 20 /tmp/wineboot.log
  exit 1
fi
timeout 600 wineserver -w
echo "prefix: $(du -sh "$WINEPREFIX" | cut -f1)"
JOB
chmod +x "$work/run/job"
echo "guest image: making the 32-bit Wine prefix inside the machine" >&2
if ! guest_boot "$work" "$work" "$work/run" 3000 writable >&2; then
  echo "guest image: making the prefix failed" >&2
  exit 1
fi
t3=$SECONDS
rm -rf "$work/run"
echo "guest image: Debian $((t1 - t0)) s, disk image $((t2 - t1)) s, prefix $((t3 - t2)) s;" \
  "$(du -h --apparent-size "$work/root.img" | cut -f1) apparent, $(du -h "$work/root.img" | cut -f1) used" >&2
touch "$work/ready"
mv "$work" "$image"
echo "$image"
