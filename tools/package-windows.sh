#!/usr/bin/env bash
# Makes the distributable Windows folder build-windows/dist/Morvelle (and Morvelle-windows.zip
# beside it): morvelle.exe, wgpu_native.dll and resources/ffmpeg/ffmpeg.exe. The encoder comes
# from the pinned imageio-ffmpeg wheel on PyPI, whose Windows build offers h264_nvenc, libx264 and
# aac; the script checks that it lists them (under Wine). --no-build packages what
# tools/build-windows.sh built last.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
cd "$top"

if [ "${1:-}" != "--no-build" ]; then
  "$top/tools/build-windows.sh"
fi

ffmpeg_version="0.8.2"
ffmpeg_wheel="imageio_ffmpeg-$ffmpeg_version-py3-none-win_amd64.whl"
ffmpeg_sha="c5d528e1daa9c17c71d7a600c31e1a0983ca739a20dd014159b2b7431b0b1ea7"
ffmpeg_member="imageio_ffmpeg/binaries/ffmpeg-win-x86_64-v9.0.2.exe"
cache="$top/third_party/wheels"
mkdir -p "$cache"
if [ ! -f "$cache/$ffmpeg_wheel" ]; then
  python3 -m pip download --quiet --no-deps --only-binary=:all: --platform win_amd64 \
    --python-version 3.11 --implementation py --abi none -d "$cache" "imageio-ffmpeg==$ffmpeg_version"
fi
if [ "$(sha256sum "$cache/$ffmpeg_wheel" | cut -d' ' -f1)" != "$ffmpeg_sha" ]; then
  echo "package-windows: hash mismatch for $ffmpeg_wheel" >&2
  rm -f "$cache/$ffmpeg_wheel"
  exit 1
fi

dist="$top/build-windows/dist/Morvelle"
rm -rf "$dist"
mkdir -p "$dist/resources/ffmpeg"
cp build-windows/morvelle.exe build-windows/wgpu_native.dll "$dist/"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
python3 - "$cache/$ffmpeg_wheel" "$ffmpeg_member" "$dist/resources/ffmpeg/ffmpeg.exe" <<'PY'
import shutil, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as wheel, wheel.open(sys.argv[2]) as src, open(sys.argv[3], "wb") as dst:
    shutil.copyfileobj(src, dst)
PY

export WINEPREFIX="$top/build-windows/wine-prefix" WINEDEBUG=-all
encoders="$(wine "$dist/resources/ffmpeg/ffmpeg.exe" -hide_banner -encoders 2>/dev/null || true)"
wineserver -k 2>/dev/null || true
for encoder in h264_nvenc libx264 aac; do
  if ! grep -q " $encoder " <<<"$encoders"; then
    echo "package-windows: the bundled ffmpeg.exe does not offer $encoder" >&2
    exit 1
  fi
done

(cd "$dist/.." && rm -f Morvelle-windows.zip && python3 -m zipfile -c Morvelle-windows.zip Morvelle)
echo "package-windows: $dist and $(dirname "$dist")/Morvelle-windows.zip"
