#!/usr/bin/env bash
# Installs what Tidewake needs to build, play and test on Debian 12, and nothing that is already there.
# Safe to run again: it only calls apt-get when a package is missing.
set -euo pipefail

packages=(
  cmake g++ make pkg-config git
  libpng-dev zlib1g-dev libsdl2-dev portaudio19-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb x11-apps xauth libx11-dev sox
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all packages present"
  exit 0
fi

echo "setup: installing ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
  echo "setup: these packages are missing; run as root (or with sudo) to install them" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
echo "setup: done"
