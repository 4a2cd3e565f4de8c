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
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends "${missing[@]}"
