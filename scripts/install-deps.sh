#!/usr/bin/env bash
# Installs every Debian package the utility and its tests need. Safe to run again.
set -euo pipefail

packages=(
  # build
  cmake g++ make ninja-build pkg-config clang clang-format libclang-rt-14-dev
  juce-modules-source libasound2-dev libx11-dev
  # tests
  googletest libgtest-dev
  # a display for the window and its tests, and reading what it shows
  xvfb openbox xdotool x11-utils wmctrl imagemagick fonts-dejavu-core xclip
  tesseract-ocr tesseract-ocr-eng
  # the desktop's file dialog, used by Browse on Linux
  zenity
  # compiling the Windows resource script
  binutils-mingw-w64-x86-64 cpp
  # a small virtual machine with the kernel's MIDI sequencer (scripts/vm.sh)
  qemu-system-x86 busybox-static alsa-utils
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive

if [ ${#missing[@]} -gt 0 ]; then
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

# The virtual machine's kernel: Debian's kernel package, fetched but not
# installed (the host's /boot stays as it is). scripts/vm.sh unpacks it into
# the build tree. Without it only the vm tests fail, and say why.
kernel_cache=/var/cache/korvanta-vm
# kernel_package: the versioned package that Debian's kernel metapackage names.
kernel_package() {
  apt-cache depends linux-image-amd64 2>/dev/null | awk '$1 == "Depends:" && $2 ~ /^linux-image-/ { print $2; exit }'
}
fetch_kernel() {
  local kernel
  kernel=$(kernel_package)
  if [ -z "$kernel" ]; then
    $SUDO apt-get update
    kernel=$(kernel_package)
  fi
  [ -n "$kernel" ] || return 1
  $SUDO mkdir -p "$kernel_cache"
  (cd "$kernel_cache" && $SUDO apt-get download -o APT::Sandbox::User=root "$kernel")
}
if ! ls "$kernel_cache"/linux-image-*.deb >/dev/null 2>&1; then
  fetch_kernel || echo "install-deps: could not fetch a kernel package for the virtual machine; the vm tests will fail" >&2
fi
