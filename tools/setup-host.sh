#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the simulated unit need,
# when they are missing and we are root. Quiet when everything is there.
set -euo pipefail
packages=(
  cmake ninja-build g++ ccache pkg-config
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libexpat1-dev libasound2-dev libxml2-utils
  clang libclang-rt-14-dev
  mpg321 lame python3-mutagen
  python3 iproute2
  g++-arm-linux-gnueabihf qemu-user
  libexpat1-dev:armhf libasound2-dev:armhf libgtest-dev:armhf libgmock-dev:armhf
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
  echo "missing packages: ${missing[*]} (run as root, or install them with apt-get)" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
# The target's (armhf) libraries come from Debian multiarch.
if [[ " ${missing[*]}" == *":armhf"* ]] && ! dpkg --print-foreign-architectures | grep -qx armhf; then
  dpkg --add-architecture armhf
fi
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
