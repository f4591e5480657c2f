#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Klendura need.
# Quiet when everything is present; uses sudo when not run as root.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-translations-l10n qt6-wayland fonts-dejavu-core fonts-noto-mono
  libboost-thread1.74-dev libboost-chrono1.74-dev libboost-date-time1.74-dev
  libgtest-dev libgmock-dev
  libx11-dev libxss-dev
  libsystemd-dev dbus-daemon libblkid-dev libnautilus-extension-dev libglib2.0-dev
  xdg-utils ccache dbus-x11
  unicode-data bzip2 locales
  xvfb xauth xdotool nautilus x11-utils x11-xserver-utils
  pkexec polkitd libpolkit-agent-1-dev libpam-modules libxml2-utils
  rhash btrfs-progs e2fsprogs xfsprogs util-linux coreutils
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "setup: need root or sudo to install: ${missing[*]}" >&2; exit 1; }
  sudo=(sudo)
fi
echo "setup: installing ${missing[*]}"
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
