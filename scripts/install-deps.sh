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
  libcli11-dev
  libavahi-client-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  umockdev libumockdev-dev
  util-linux iproute2 locales
  python3 python3-pyvisa-py lxi-tools
  xvfb xauth x11-apps imagemagick fonts-dejavu-core
  # the Debian package and its checks (scripts/package.sh)
  dpkg-dev desktop-file-utils appstream lintian
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

SUDO=""
if [ "$(id -u)" -ne 0 ] && command -v sudo >/dev/null; then
  SUDO=sudo
fi

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
else
  if [ "$(id -u)" -ne 0 ] && [ -z "$SUDO" ]; then
    echo "install-deps: missing ${missing[*]}; run as root or install sudo" >&2
    exit 1
  fi
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  # A stale package list makes installs fail; refresh it once per run when needed.
  $SUDO apt-get update -qq || true
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# USB-TMC instruments are opened from user space: give the desktop user access.
rules_src="$(cd "$(dirname "$0")/.." && pwd)/src/visa/60-arbelcraft-usbtmc.rules"
rules_dst=/etc/udev/rules.d/60-arbelcraft-usbtmc.rules
if [ -f "$rules_src" ] && [ -d /etc/udev ] && ! cmp -s "$rules_src" "$rules_dst" 2>/dev/null; then
  if [ "$(id -u)" -eq 0 ] || [ -n "$SUDO" ]; then
    $SUDO install -m 0644 "$rules_src" "$rules_dst" && echo "install-deps: installed $rules_dst"
    command -v udevadm >/dev/null && $SUDO udevadm control --reload 2>/dev/null || true
  fi
fi
