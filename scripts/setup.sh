#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Vexilor needs.
# Safe to run again: packages already present are left as they are.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config git
  libtinyxml-dev libcurl4-openssl-dev libarchive-dev liblzma-dev libzip-dev libssl-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libattr1-dev
  googletest libgtest-dev libgmock-dev libcpp-httplib-dev
  7zip zip unzip libarchive-tools
  xvfb xauth x11-utils xdotool imagemagick fonts-noto-cjk fonts-dejavu-core dbus-daemon
  clang libclang-rt-14-dev
  wine wine64 gcc-mingw-w64-x86-64 osslsigncode gcab faketime python3 openssl
  lldb python3-lldb-14 at-spi2-core python3-pyatspi
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Real signed PE files for the Authenticode tests (a cache outside the tree).
bash "$(dirname "$0")/fetch_signed_pe.sh"
