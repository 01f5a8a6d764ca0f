#!/usr/bin/env bash
# Installs the Debian packages the program and its tests need. Idempotent:
# nothing is downloaded when every package is already present.
set -euo pipefail

packages=(
  cmake g++ pkg-config make
  qtbase5-dev libqt5webkit5-dev qttools5-dev qttools5-dev-tools
  libsqlite3-dev libplist-dev libmbedtls-dev libarchive-dev
  cpio xvfb xauth clang libclang-rt-14-dev fonts-dejavu-core
  fonts-noto-color-emoji unicode-data poppler-utils
  fonts-noto-cjk python3-fonttools kimageformat-plugins libheif-examples
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  as_root=()
else
  as_root=(sudo -n)
fi
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -q
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
