#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only when one is missing.
# Usage: scripts/deps.sh [windows]   (windows: also the mingw-w64 cross compiler and wine)
set -euo pipefail
pkgs=(cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev
      qt6-base-dev qt6-base-dev-tools libgl-dev fonts-dejavu-core
      libusb-1.0-0-dev umockdev libumockdev-dev clang libclang-rt-14-dev nlohmann-json3-dev libssl-dev
      groff-base libsqlite3-dev libpq-dev postgresql)
if [[ "${1:-}" == windows ]]; then
  pkgs+=(g++-mingw-w64-x86-64-posix wine wine64 unzip)
fi
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi
