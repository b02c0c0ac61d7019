#!/usr/bin/env bash
# Installs every Debian package that building, testing and running Orlet needs.
# Idempotent, and quick when everything is already there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  libxxhash-dev zlib1g-dev libzstd-dev liblz4-dev libsodium-dev
  libpng-dev
  libxcb1-dev libxcb-xkb-dev libxkbcommon-x11-dev libxcb-xinput-dev libxcb-randr0-dev
  libxcb-cursor-dev libxcb-xfixes0-dev libxcb-xtest0-dev libdbus-1-dev
  libvulkan-dev mesa-vulkan-drivers glslc spirv-tools libstb-dev
  xvfb xauth dbus-daemon
  # The raster tests read encoder output back with these tools.
  imagemagick ffmpeg farbfeld
  # The JPEG benchmark compares with libjpeg-turbo; the JPEG fixture script runs its tools and
  # Pillow.
  libturbojpeg0-dev libjpeg-turbo-progs python3-pil
  # The fuzz targets are built with clang and its libFuzzer and sanitizer runtimes.
  clang libclang-rt-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
