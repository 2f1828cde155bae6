# Boots the emulated machine once to run one job; sourced by build-image.sh and run-in-guest.sh.
# guest_boot IMAGE_DIR SHARE RUN LIMIT [writable]
#   IMAGE_DIR holds root.img, vmlinuz and initrd.img; SHARE is shared over 9p at its own path; RUN
#   (inside SHARE) holds the executable "job"; LIMIT is the job's time in seconds. The disk is
#   copy-on-write (changes dropped) unless "writable" is given. Returns the job's exit status,
#   or 125 when the machine did not bring one back (then the console's tail says why).
# KVM only where it really runs a kernel: on some machines /dev/kvm opens but a guest kernel
# hangs at its first instructions (nested virtualisation).
kvm_usable() {  # kvm_usable IMAGE_DIR
  [ -w /dev/kvm ] || return 1
  local log
  log=$(mktemp)
  timeout 20 qemu-system-x86_64 -machine q35 -accel kvm -cpu host -m 256 -display none -monitor none \
    -serial "file:$log" -no-reboot -nic none -kernel "$1/vmlinuz" -append "console=ttyS0 panic=-1" \
    </dev/null >/dev/null 2>&1
  grep -q 'Kernel panic' "$log"  # no root file system: the kernel got that far and stopped
  local rc=$?
  rm -f "$log"
  return $rc
}
guest_boot() {
  local image=$1 share=$2 run=$3 limit=$4 mode=${5:-} accel cpu rc drive
  rm -f "$run/status" "$run/output.log" "$run/console.log"
  echo "$limit" >"$run/time-limit"
  # KVM where the machine offers it; otherwise TCG, whose "max" CPU needs SMAP off or the
  # guest kernel kills every 32-bit process (QEMU 7.2).
  if [ "${KELVRIX_GUEST_ACCEL:-}" != tcg ] && kvm_usable "$image"; then
    accel=kvm cpu=host
  else
    accel=tcg,thread=multi cpu=max,smap=off
  fi
  drive="file=$image/root.img,format=raw,if=virtio,cache=unsafe"
  [ "$mode" = writable ] || drive="$drive,snapshot=on"
  echo "guest: booting (${accel%%,*}, $(nproc) cores shared, limit ${limit} s)"
  local start=$SECONDS
  timeout -k 10 $((limit + 120)) qemu-system-x86_64 -machine q35 -accel "$accel" -cpu "$cpu" \
    -smp "${KELVRIX_GUEST_CPUS:-2}" -m "${KELVRIX_GUEST_MEMORY:-4096}" \
    -display none -serial "file:$run/console.log" -monitor none -no-reboot -nic none \
    -kernel "$image/vmlinuz" -initrd "$image/initrd.img" \
    -append "root=/dev/vda rw console=ttyS0 quiet loglevel=3 panic=1 init=/usr/local/sbin/kelvrix-init kelvrix.share=$share kelvrix.run=$run" \
    -drive "$drive" \
    -virtfs "local,path=$share,mount_tag=host,security_model=none" </dev/null &
  local qemu=$!
  # The console as it comes: the job's own output.
  tail -n +1 -s 1 -F --pid=$qemu "$run/console.log" 2>/dev/null | sed -u -e 's/\r$//' -e '/^\[ *[0-9.]*\] /d' &
  local tailer=$!
  wait $qemu
  rc=$?
  wait $tailer 2>/dev/null
  echo "guest: powered off after $((SECONDS - start)) s"
  if [ -s "$run/status" ]; then
    return "$(cat "$run/status")"
  fi
  if [ $rc -eq 124 ] || [ $rc -eq 137 ]; then
    echo "guest: the machine did not power off within $((limit + 120)) s and was stopped"
  else
    echo "guest: the machine ended (qemu status $rc) without bringing back the job's status"
  fi
  echo "guest: the console's last lines:"
  tail -n 40 "$run/console.log" | tr -d '\r' | sed 's/^/    /'
  return 125
}
