#!/usr/bin/env bash
# Installs the Debian 12 packages that the build, the tests and the desktop
# host need, and clang with the libFuzzer runtime (libclang-rt-14-dev) and
# the symbolizer (llvm-14) for the fuzz targets. Quick when everything is
# already there.
set -euo pipefail
packages=(cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev
          cc65 python3 nettle-dev libsdl2-dev xvfb xauth xdotool
          clang libclang-rt-14-dev llvm-14)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
