#!/bin/bash
# The emulated machine's first process (kernel "init="): mounts what a job needs, runs the job
# the host left on the shared directory, writes its exit status beside it and powers off.
# Kernel parameters: kelvrix.share=DIR (the host directory shared over 9p, mounted at the same
# path so the build tree's absolute paths hold) and kelvrix.run=DIR (inside it: "job" to run,
# "output.log" and "status" written back). Any failure still ends in a power-off, never a hang.
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8
off() { sync; mount -o remount,ro / 2>/dev/null; echo o >/proc/sysrq-trigger; sleep 30; }
trap off EXIT
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev 2>/dev/null
mkdir -p /dev/pts /dev/shm
mount -t devpts devpts /dev/pts
mount -t tmpfs -o mode=1777 shm /dev/shm
mount -t tmpfs -o mode=1777,size=1536m tmp /tmp
mount -o remount,rw /
hostname kelvrix-guest
ip link set lo up 2>/dev/null
share="" run=""
for arg in $(cat /proc/cmdline); do
  case "$arg" in
    kelvrix.share=*) share=${arg#kelvrix.share=} ;;
    kelvrix.run=*) run=${arg#kelvrix.run=} ;;
  esac
done
echo "guest: up after $(cut -d' ' -f1 /proc/uptime) s"
modprobe -a 9p 9pnet_virtio overlay 2>/dev/null
mkdir -p "$share"
# cache=loose: with cache=mmap a large executable read back as zero bytes.
if ! mount -t 9p -o trans=virtio,version=9p2000.L,msize=512000,cache=loose host "$share"; then
  echo "guest: the shared directory could not be mounted"
  exit 1
fi
if [ ! -x "$run/job" ]; then
  echo "guest: no job at $run/job"
  exit 1
fi
limit=$(cat "$run/time-limit" 2>/dev/null || echo 3000)
timeout -k 10 "$limit" "$run/job" </dev/null 2>&1 | tee "$run/output.log"
rc=${PIPESTATUS[0]}
[ "$rc" = 124 ] && echo "guest: the job ran out of time (${limit} s)"
echo "$rc" >"$run/status"
sync
umount "$share" 2>/dev/null
