#!/usr/bin/env bash
# Installs every Debian package that the build, the tests, the benchmarks and the packages need.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config
  qtbase5-dev qtbase5-dev-tools libqt5svg5-dev
  libboost-dev libboost-date-time-dev libboost-system-dev
  libfmt-dev libeasyloggingpp-dev
  libusb-1.0-0-dev libftdi1-dev libssl-dev libcrypt-dev openssl
  libfftw3-dev libpugixml-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libmseed-dev mseed2sac
  nlohmann-json3-dev prometheus chromium
  umockdev libumockdev-dev
  clang-14 libclang-rt-14-dev
  help2man dpkg-dev fakeroot file lintian desktop-file-utils appstream systemd bash-completion man-db
)
# Node.js and npm run the WebSocket test's seisplotjs; a machine with its own Node.js keeps it.
if ! command -v npm >/dev/null; then
  PACKAGES+=(nodejs npm)
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
