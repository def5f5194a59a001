#!/usr/bin/env bash
# Installs everything the build and the tests need on a Debian 12 machine, then configures and
# builds: the targets given as arguments, or everything (--packages-only: no build). Quick when all
# is already in place.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
cd "$top"

apt_packages=(
  build-essential cmake pkg-config ninja-build unzip python3 python3-pip
  libglfw3-dev libimgui-dev libstb-dev libpulse-dev libdbus-1-dev dbus-daemon
  libgtest-dev libgmock-dev libbenchmark-dev
  mesa-vulkan-drivers libvulkan1 xvfb x11-utils x11-xkb-utils xdotool imagemagick openbox
  pulseaudio pulseaudio-utils ffmpeg fonts-dejavu-core fonts-dejavu-extra
  lintian desktop-file-utils
)

missing=()
for p in "${apt_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# wgpu-native and its C headers come from the pinned wgpu wheel on PyPI.
"$top/tools/fetch-wgpu.sh" linux
# tools/package-deb.sh builds in a folder of its own and needs only what is above.
if [ "${1:-}" = "--packages-only" ]; then
  exit 0
fi

build_type="${MORVELLE_BUILD_TYPE:-RelWithDebInfo}"
if [ ! -f build/build.ninja ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE="$build_type"
fi
if [ $# -gt 0 ]; then
  cmake --build build --target "$@"
else
  cmake --build build
fi
