#!/usr/bin/env bash
# Runs one command inside a small virtual machine whose kernel has the ALSA
# MIDI sequencer, which these machines' own kernel lacks. The guest is QEMU
# with a software CPU, running Debian's kernel (unpacked from the package
# that scripts/install-deps.sh fetches) and a busybox initramfs. It sees this
# machine's root file system read-only, with tmpfs over every place that is
# written (/tmp, /run, /root, ...), this source tree and the build tree
# read-only and a work folder read-write, each at the same path as here (so
# that they stay visible wherever they are). Nothing else is written.
#
#   scripts/vm.sh [options] [--] COMMAND [ARGS...]
#
#   --build DIR     the build tree to share (default: build); the guest's
#                   kernel and initramfs are prepared in DIR/vm
#   --work DIR      the work folder to share (default: a new one under
#                   ${TMPDIR:-/tmp}, removed afterwards)
#   --cpus N        the guest's processors (default 4)
#   --memory MB     the guest's memory (default 2048)
#   --timeout S     the guest is stopped after S seconds (default 600)
#
# COMMAND runs as root in the current directory, under bash, with a clean
# environment: PATH, HOME=/root, XDG_RUNTIME_DIR, TMPDIR=/tmp, LANG, and the
# KORVANTA_* variables of the caller. The snd-seq and snd-seq-dummy modules
# are loaded ("Midi Through", client 14) before it starts. Its output comes
# out here as it goes, and its exit status is this script's.
#
# When the guest cannot be started, or ends without reporting the command's
# status, the script says why and exits with 125.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=$repo/build
work=
cpus=4
memory=2048
timeout=600

while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --cpus) cpus=$2; shift 2 ;;
    --memory) memory=$2; shift 2 ;;
    --timeout) timeout=$2; shift 2 ;;
    --) shift; break ;;
    -*) echo "vm.sh: unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
done

[ $# -gt 0 ] || { echo "usage: scripts/vm.sh [--build DIR] [--work DIR] [--cpus N] [--memory MB] [--timeout S] [--] COMMAND [ARGS...]" >&2; exit 2; }

cannot() {
  echo "vm.sh: the virtual machine cannot be started: $*" >&2
  exit 125
}

kernel_cache=${KORVANTA_VM_KERNEL_CACHE:-/var/cache/korvanta-vm}
qemu=$(command -v qemu-system-x86_64 || true)
busybox=/bin/busybox

[ "$(uname -m)" = x86_64 ] || cannot "it needs an x86-64 machine, this one is $(uname -m)"
[ -n "$qemu" ] || cannot "qemu-system-x86_64 is missing (run scripts/install-deps.sh)"
[ -x "$busybox" ] && ! ldd "$busybox" >/dev/null 2>&1 || cannot "no static busybox at $busybox (run scripts/install-deps.sh)"
deb=$(ls "$kernel_cache"/linux-image-*.deb 2>/dev/null | sort -V | tail -1 || true)
[ -n "$deb" ] || cannot "no kernel package in $kernel_cache (run scripts/install-deps.sh)"
[ -d "$build" ] || cannot "no build tree $build"
build=$(cd "$build" && pwd)

# --- the guest's kernel and initramfs, prepared once per build tree ----------

# Loaded in this order, each after what it needs.
modules=(
  drivers/virtio/virtio_ring drivers/virtio/virtio
  drivers/virtio/virtio_pci_modern_dev drivers/virtio/virtio_pci_legacy_dev drivers/virtio/virtio_pci
  drivers/char/virtio_console
  fs/netfs/netfs fs/fscache/fscache net/9p/9pnet net/9p/9pnet_virtio fs/9p/9p
  sound/soundcore sound/core/snd sound/core/snd-timer sound/core/snd-seq-device
  sound/core/seq/snd-seq sound/core/seq/snd-seq-dummy
)

guest=$build/vm
init=$repo/scripts/vm-init.sh

prepare() {
  local stamp="$(basename "$deb") $(md5sum <"$init" | cut -c1-32) ${modules[*]}"
  [ -f "$guest/stamp" ] && [ "$(cat "$guest/stamp")" = "$stamp" ] && return 0

  local staging
  staging=$(mktemp -d "$build/vm.XXXXXX")
  mkdir -p "$staging/kernel"
  local wanted=(./boot/vmlinuz-*)
  local m
  for m in "${modules[@]}"; do
    wanted+=("./lib/modules/*/kernel/$m.ko")
  done
  dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$staging/kernel" --wildcards "${wanted[@]}" 2>"$staging/tar.log" ||
    { local why; why=$(head -3 "$staging/tar.log"); rm -rf "$staging"; cannot "$deb lacks what the guest needs: $why"; }

  local root=$staging/initramfs
  mkdir -p "$root"/{bin,dev,proc,sys,newroot,modules}
  cp "$busybox" "$root/bin/busybox"
  cp "$init" "$root/init"
  chmod +x "$root/init"
  for m in "${modules[@]}"; do
    cp "$staging"/kernel/lib/modules/*/kernel/"$m.ko" "$root/modules/"
    basename "$m" >>"$root/modules/order"
  done
  (cd "$root" && find . | "$busybox" cpio -o -H newc 2>/dev/null) >"$staging/initramfs.cpio"
  mv "$staging"/kernel/boot/vmlinuz-* "$staging/vmlinuz"
  rm -rf "$staging/kernel" "$root"
  echo "$stamp" >"$staging/stamp"

  rm -rf "$guest.old"
  [ ! -e "$guest" ] || mv "$guest" "$guest.old"
  mv "$staging" "$guest"
  rm -rf "$guest.old"
}

# Tests start guests side by side: one of them prepares, the others wait.
exec 9>"$build/vm.lock"
flock 9
prepare
flock -u 9

# --- the run ------------------------------------------------------------------

own_work=
if [ -z "$work" ]; then
  work=$(mktemp -d "${TMPDIR:-/tmp}/korvanta-vm.XXXXXX")
  own_work=1
fi
mkdir -p "$work"
work=$(cd "$work" && pwd)
case "$repo$work$build$PWD" in
  *' '*) cannot "paths with blanks cannot be shared into the guest" ;;
esac
state=$work/.vm
rm -rf "$state"
mkdir -p "$state"

# The command, with its directory and environment, as a script for the guest.
{
  echo "cd $(printf '%q' "$PWD") || exit 125"
  while IFS= read -r name; do
    echo "export $name=$(printf '%q' "${!name}")"
  done < <(compgen -e | grep '^KORVANTA_' || true)
  printf 'exec'
  printf ' %q' "$@"
  echo
} >"$state/command"

qemu_pid=
tail_pid=
finish() {
  [ -z "$qemu_pid" ] || kill "$qemu_pid" 2>/dev/null || true
  [ -z "$tail_pid" ] || kill "$tail_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  [ -z "$own_work" ] || rm -rf "$work"
}
trap finish EXIT
trap 'exit 130' INT TERM

: >"$state/console"
: >"$state/output"
"$qemu" \
  -nodefaults -no-user-config -nographic -no-reboot \
  -machine pc -accel tcg,thread=multi -cpu max -smp "$cpus" -m "$memory" \
  -kernel "$guest/vmlinuz" -initrd "$guest/initramfs.cpio" \
  -append "console=ttyS0 loglevel=1 panic=-1 KORVANTA_VM_SOURCE=$repo KORVANTA_VM_BUILD=$build KORVANTA_VM_WORK=$work" \
  -chardev "file,id=console,path=$state/console" -serial chardev:console \
  -device virtio-serial-pci -chardev "file,id=output,path=$state/output" -device virtconsole,chardev=output \
  -virtfs local,path=/,mount_tag=root,security_model=none,readonly=on,multidevs=remap \
  -virtfs "local,path=$repo,mount_tag=source,security_model=none,readonly=on,multidevs=remap" \
  -virtfs "local,path=$build,mount_tag=build,security_model=none,readonly=on,multidevs=remap" \
  -virtfs "local,path=$work,mount_tag=work,security_model=none,multidevs=remap" \
  </dev/null >"$state/qemu.log" 2>&1 &
qemu_pid=$!

# The command's output as it comes (the guest's second console), without the
# line's carriage returns; the reader ends by itself once QEMU has ended and
# it has read the rest. The first console has the firmware's and the
# kernel's messages, shown when the command's status does not come back.
tail -n +1 -f --pid="$qemu_pid" "$state/output" | sed -u 's/\r$//' &
tail_pid=$!

started=$(date +%s)
while kill -0 "$qemu_pid" 2>/dev/null; do
  if [ $(($(date +%s) - started)) -ge "$timeout" ]; then
    echo "vm.sh: the guest is stopped after $timeout s" >&2
    kill "$qemu_pid" 2>/dev/null || true
    break
  fi
  sleep 0.2
done
qemu_status=0
wait "$qemu_pid" || qemu_status=$?
qemu_pid=
wait "$tail_pid" 2>/dev/null || true
tail_pid=

if [ ! -s "$state/status" ]; then
  echo "vm.sh: the guest ended without the command's exit status (QEMU exit code $qemu_status)" >&2
  echo "== the guest's console" >&2
  sed 's/\r$//; s/\x1b\[[0-9;?]*[a-zA-Z]//g' "$state/console" | tail -30 >&2
  [ ! -s "$state/qemu.log" ] || { echo "== QEMU" >&2; tail -20 "$state/qemu.log" >&2; }
  exit 125
fi
exit "$(cat "$state/status")"
