#!/usr/bin/env bash
# Installs the Debian packages Pebblewax needs to build, run and test, when missing.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libzxing-dev libzbar-dev libjpeg62-turbo-dev libexiv2-dev libicu-dev libplist-dev
  libcanberra-dev sound-theme-freedesktop
  libheif-dev qt6-image-formats-plugins
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  universal-ctags
  xvfb xauth dbus-daemon desktop-file-utils
  exfatprogs exfat-fuse fuse3
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
