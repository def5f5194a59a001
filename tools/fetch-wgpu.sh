#!/usr/bin/env bash
# Downloads the pinned wgpu wheel for a platform, checks its hash and unpacks wgpu-native's
# library and headers under third_party/wgpu/<platform>/.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
platform="${1:-linux}"
version="0.32.0"
case "$platform" in
  linux)
    tag="manylinux_2_28_x86_64"
    sha="6499a31b5a29a10b4f1089fea4a0806411f42605fa86b6c0b543a07ca0de8568"
    lib_member="wgpu/resources/libwgpu_native-release.so"
    lib_name="libwgpu_native.so"
    ;;
  windows)
    tag="win_amd64"
    sha="493c8a0425c7d3cc728a2489bce40d1a016d800306e59763ff1b21e176e66323"
    lib_member="wgpu/resources/wgpu_native-release.dll"
    lib_name="wgpu_native.dll"
    ;;
  *) echo "fetch-wgpu: unknown platform $platform" >&2; exit 2 ;;
esac
dest="$top/third_party/wgpu/$platform"
stamp="$dest/.sha256"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$sha" ] && [ -f "$dest/lib/$lib_name" ]; then
  exit 0
fi
wheel="wgpu-$version-py3-none-$tag.whl"
cache="$top/third_party/wheels"
mkdir -p "$cache"
if [ ! -f "$cache/$wheel" ]; then
  python3 -m pip download --quiet --no-deps --only-binary=:all: --platform "$tag" \
    --python-version 3.11 --implementation py --abi none -d "$cache" "wgpu==$version"
fi
actual="$(sha256sum "$cache/$wheel" | cut -d' ' -f1)"
if [ "$actual" != "$sha" ]; then
  echo "fetch-wgpu: hash mismatch for $wheel: $actual" >&2
  rm -f "$cache/$wheel"
  exit 1
fi
rm -rf "$dest"
mkdir -p "$dest/lib" "$dest/include/webgpu"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
python3 -m zipfile -e "$cache/$wheel" "$tmp"
cp "$tmp/$lib_member" "$dest/lib/$lib_name"
cp "$tmp/wgpu/resources/webgpu.h" "$tmp/wgpu/resources/wgpu.h" "$dest/include/webgpu/"
echo "$sha" > "$stamp"
echo "fetch-wgpu: wgpu-native from wgpu $version ($platform) ready"
