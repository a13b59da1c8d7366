#!/usr/bin/env bash
# Installs the Debian 12 packages that the build, the tests and the programs
# need and that are missing (apt-get, as root or through sudo).
#
#   tools/install-packages.sh
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qtbase5-dev libqcustomplot-dev libusb-1.0-0-dev libhidapi-dev zlib1g-dev libcurl4-openssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  iproute2 python3 openssl
  umockdev libumockdev-dev gir1.2-umockdev-1.0 usbutils
  clang libclang-rt-14-dev libexpat1-dev
  curl wget chromium
  lpc21isp
  imx-usb-loader
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "Installing: ${missing[*]}"
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi
