#!/usr/bin/env bash
# Installs the Debian packages that building, testing and running need.
# Only what is missing is installed; safe to run again.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config
  clang libclang-rt-14-dev llvm
  # libraries
  qtbase5-dev qtbase5-dev-tools libqt5svg5-dev libqwt-qt5-dev
  libpugixml-dev libtirpc-dev rpcsvc-proto libusb-1.0-0-dev nettle-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  umockdev libumockdev-dev
  util-linux iproute2
  python3 python3-pyvisa-py lxi-tools
  xvfb xauth x11-apps imagemagick fonts-dejavu-core
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "install-deps: missing ${missing[*]}; run as root or install sudo" >&2; exit 1; }
  SUDO=sudo
fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# A stale package list makes installs fail; refresh it once per run when needed.
$SUDO apt-get update -qq || true
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
