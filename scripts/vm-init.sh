#!/bin/busybox sh
# The first process of the virtual machine of scripts/vm.sh, from its
# initramfs: loads the modules, mounts the host's root read-only with tmpfs
# over the places that are written, the source tree, the build tree and the
# work folder at their own paths, runs the command that vm.sh left in the work folder,
# writes its exit status beside it and powers the machine off.
#
# KORVANTA_VM_SOURCE, KORVANTA_VM_BUILD and KORVANTA_VM_WORK come from the
# kernel's command line.

export PATH=/bin
/bin/busybox --install -s /bin

mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
exec </dev/console >/dev/console 2>&1

give_up() {
  echo "vm-init: $*"
  reboot -f
  sleep 60
}

for m in $(cat /modules/order); do
  insmod "/modules/$m.ko" || give_up "cannot load the module $m"
done

# The command's output goes to the second console; the first one keeps the
# kernel's messages and this script's own.
i=0
while [ ! -c /dev/hvc0 ] && [ $i -lt 50 ]; do
  sleep 0.1
  i=$((i + 1))
done
[ -c /dev/hvc0 ] || give_up "no console for the command's output"

share=trans=virtio,version=9p2000.L,msize=512000
root=/newroot
mount -t 9p -o "$share,cache=loose,ro" root "$root" || give_up "cannot mount the host's root"

for dir in tmp var/tmp run root home mnt media srv var/lib/xkb; do
  [ -d "$root/$dir" ] || continue
  mount -t tmpfs -o mode=0755 tmpfs "$root/$dir" || give_up "cannot mount a tmpfs on /$dir"
done
chmod 1777 "$root/tmp" "$root/var/tmp"
chmod 0700 "$root/root"
mkdir -p -m 0700 "$root/run/user/0"

mount -t proc proc "$root/proc"
mount -t sysfs sysfs "$root/sys"
mount -t devtmpfs devtmpfs "$root/dev"
mkdir -p "$root/dev/shm" "$root/dev/pts"
ln -sf /proc/self/fd "$root/dev/fd"
ln -sf /proc/self/fd/0 "$root/dev/stdin"
ln -sf /proc/self/fd/1 "$root/dev/stdout"
ln -sf /proc/self/fd/2 "$root/dev/stderr"
mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"
mount -t devpts devpts "$root/dev/pts"

# In this order: the build tree or the work folder may lie in the source tree.
for tag in source build work; do
  case $tag in
    source) path=$KORVANTA_VM_SOURCE options=$share,cache=loose,ro ;;
    build) path=$KORVANTA_VM_BUILD options=$share,cache=loose,ro ;;
    work) path=$KORVANTA_VM_WORK options=$share ;;
  esac
  [ -n "$path" ] || give_up "no path for the $tag share"
  mkdir -p "$root$path" 2>/dev/null
  mount -t 9p -o "$options" "$tag" "$root$path" || give_up "cannot mount the $tag share at $path"
done

hostname korvanta-vm
ip link set lo up

state=$KORVANTA_VM_WORK/.vm
chroot "$root" /usr/bin/env -i \
  PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  HOME=/root XDG_RUNTIME_DIR=/run/user/0 TMPDIR=/tmp LANG=C.UTF-8 TERM=dumb \
  /bin/bash "$state/command" </dev/null >/dev/hvc0 2>&1
echo $? >"$root$state/status"
sync
umount "$root$KORVANTA_VM_WORK"
reboot -f
sleep 60
