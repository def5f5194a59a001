#!/usr/bin/env bash
# Makes the Debian package morvelle_<version>_<arch>.deb with CPack.
# Usage: tools/package-deb.sh [BUILD_DIR [OUT_DIR]]
# BUILD_DIR (default build-deb) is configured as a release build without tests when it is new;
# an existing build folder is used as it is. The package goes to OUT_DIR (default BUILD_DIR).
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
cd "$top"

build="${1:-build-deb}"
out="${2:-$build}"

"$top/tools/setup.sh" --packages-only
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DMORVELLE_BUILD_TESTS=OFF -DMORVELLE_BUILD_BENCH=OFF
fi
# Only what the package holds: the program (with the render tool) and its icons and documents.
cmake --build "$build" --target morvelle
mkdir -p "$out"
out="$(cd "$out" && pwd)"
(cd "$build" && cpack -G DEB -B "$out")
rm -rf "$out/_CPack_Packages"
version="$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")"
deb="$out/morvelle_${version}_$(dpkg --print-architecture).deb"
if [ ! -f "$deb" ]; then
  echo "package-deb: CPack made no $deb" >&2
  exit 1
fi
echo "package-deb: $deb"
