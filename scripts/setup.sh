#!/usr/bin/env bash
# Installs every Debian package that building, testing and running Orlet needs.
# Idempotent, and quick when everything is already there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  libxxhash-dev zlib1g-dev libzstd-dev liblz4-dev libsodium-dev
  libvulkan-dev mesa-vulkan-drivers glslc spirv-tools libstb-dev libxcb1-dev
  xvfb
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
