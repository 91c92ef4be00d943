#!/usr/bin/env bash
# Fetches real Authenticode-signed PE files for the tests: the EFI programs
# of Debian's grub-efi-amd64-signed and shim-signed packages, unpacked (never
# installed) into the cache folder the tests read:
#   ${VEXILOR_SIGNED_PE_CACHE:-$HOME/.cache/vexilor/signed-pe}
# Safe to run again: what is there is kept. Without the network it warns and
# the tests that need these files skip.
set -euo pipefail

cache=${VEXILOR_SIGNED_PE_CACHE:-$HOME/.cache/vexilor/signed-pe}
wanted=(grubx64.efi.signed shimx64.efi.signed)

have_all=1
for f in "${wanted[@]}"; do [ -s "$cache/$f" ] || have_all=0; done
[ "$have_all" = 1 ] && exit 0

mkdir -p "$cache"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
if ! apt-get download grub-efi-amd64-signed shim-signed > /dev/null 2>&1; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  $SUDO apt-get update -qq > /dev/null 2>&1 || true
  if ! apt-get download grub-efi-amd64-signed shim-signed > /dev/null 2>&1; then
    echo "fetch_signed_pe: could not download the signed EFI packages; their tests will skip" >&2
    exit 0
  fi
fi
for deb in ./*.deb; do dpkg-deb -x "$deb" unpacked; done
for f in "${wanted[@]}"; do
  found=$(find unpacked -name "$f" -type f | head -n 1)
  if [ -n "$found" ]; then cp "$found" "$cache/$f"; fi
done
