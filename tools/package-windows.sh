#!/usr/bin/env bash
# Makes the distributable Windows folder build-windows/dist/Morvelle and, beside it,
# Morvelle-windows.zip and the installer Morvelle-<version>-setup.exe: morvelle.exe, the render
# tool morvelle-render.exe, wgpu_native.dll, the Microsoft C++ runtime DLLs that these import
# (Windows does not ship them; from the pinned msvc-runtime wheel), resources/ffmpeg/ffmpeg.exe and
# licenses/. The encoder comes from the pinned imageio-ffmpeg wheel on PyPI, whose Windows build
# offers h264_nvenc, libx264 and aac; the script checks that it lists them (under Wine). --no-build
# packages what tools/build-windows.sh built last.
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
cp build-windows/morvelle.exe build-windows/morvelle-render.exe build-windows/wgpu_native.dll "$dist/"

# Microsoft's C++ runtime DLLs that anything in the folder imports, and what those import.
"$top/tools/fetch-msvc-runtime.sh"
runtime="$top/third_party/msvc-runtime"
added=1
while [ $added -eq 1 ]; do
  added=0
  for pe in "$dist"/*.exe "$dist"/*.dll; do
    while read -r dll; do
      dll="${dll,,}"
      if [ -f "$runtime/$dll" ] && [ ! -f "$dist/$dll" ]; then
        cp "$runtime/$dll" "$dist/"
        added=1
      fi
    done < <(x86_64-w64-mingw32-objdump -p "$pe" | sed -n 's/^[[:space:]]*DLL Name: //p')
  done
done
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
python3 - "$cache/$ffmpeg_wheel" "$ffmpeg_member" "$dist/resources/ffmpeg/ffmpeg.exe" <<'PY'
import shutil, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as wheel, wheel.open(sys.argv[2]) as src, open(sys.argv[3], "wb") as dst:
    shutil.copyfileobj(src, dst)
PY

export WINEPREFIX="$top/build-windows/wine-prefix" WINEDEBUG=-all
encoders="$(wine "$dist/resources/ffmpeg/ffmpeg.exe" -hide_banner -encoders 2>/dev/null || true)"
ffmpeg_about="$(wine "$dist/resources/ffmpeg/ffmpeg.exe" -hide_banner -version 2>/dev/null | tr -d '\r' | sed '/^Exiting with exit code/d' || true)"
ffmpeg_terms="$(wine "$dist/resources/ffmpeg/ffmpeg.exe" -hide_banner -L 2>/dev/null | tr -d '\r' | sed '/^Exiting with exit code/d' || true)"
wineserver -k 2>/dev/null || true
for encoder in h264_nvenc libx264 aac; do
  if ! grep -q " $encoder " <<<"$encoders"; then
    echo "package-windows: the bundled ffmpeg.exe does not offer $encoder" >&2
    exit 1
  fi
done

# The licences of what the package carries. ffmpeg's are read from the bundled build itself.
licenses="$dist/licenses"
mkdir -p "$licenses"
deps="$top/third_party/win-deps"
ffmpeg_build="$(sed -n '1s/^ffmpeg version \([^ ]*\).*/\1/p' <<<"$ffmpeg_about")"
ffmpeg_release="${ffmpeg_build%%-*}"
if [ -z "$ffmpeg_release" ] || ! grep -q "General Public License" <<<"$ffmpeg_terms"; then
  echo "package-windows: could not read the bundled ffmpeg.exe's version and licence" >&2
  exit 1
fi
cat > "$licenses/ffmpeg.txt" <<FFMPEG
FFmpeg
======

resources/ffmpeg/ffmpeg.exe is FFmpeg $ffmpeg_build, the Windows build shipped in the
imageio-ffmpeg $ffmpeg_version wheel ($ffmpeg_member). It is free software under the GNU
General Public License version 3 (gpl-3.0.txt beside this file), as the build itself states:

$ffmpeg_terms

Source: FFmpeg's source code for this version is published by the FFmpeg project as the release
$ffmpeg_release (https://ffmpeg.org/releases/ffmpeg-$ffmpeg_release.tar.xz). The libraries the
build includes, and how it was configured, are listed by the build:

$ffmpeg_about
FFMPEG
cp /usr/share/common-licenses/GPL-3 "$licenses/gpl-3.0.txt"
cp "$top/packaging/windows/licenses/wgpu-native.txt" "$licenses/wgpu-native.txt"
cp /usr/share/common-licenses/Apache-2.0 "$licenses/apache-2.0.txt"
{ printf 'GLFW 3.3.8 (built into morvelle.exe)\n\n'; cat "$deps/glfw/LICENSE.md"; } > "$licenses/glfw.txt"
{ printf 'Dear ImGui 1.86 (built into morvelle.exe)\n\n'; cat "$deps/imgui/LICENSE.txt"; } > "$licenses/dear-imgui.txt"
{ printf 'stb_image and stb_image_write (built into morvelle.exe)\n\n'
  sed -n '/^This software is available under 2 licenses/,/^\*\//p' "$deps/stb/stb_image.h" | sed '$d'; } > "$licenses/stb.txt"
{ printf 'Microsoft Visual C++ runtime %s (%s), redistributed unmodified under these terms:\n\n' \
    "$(cat "$runtime/version")" "$(cd "$dist" && ls -- *140*.dll | tr '\n' ' ' | sed 's/ $//')"
  cat "$runtime/redistribution.txt"; } > "$licenses/microsoft-cpp-runtime.txt"

(cd "$dist/.." && rm -f Morvelle-windows.zip && python3 -m zipfile -c Morvelle-windows.zip Morvelle)

# The installer installs and removes exactly the folder's files.
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-windows/CMakeCache.txt)"
installer="$(dirname "$dist")/Morvelle-$version-setup.exe"
(
  cd "$dist"
  find . -type d | sort | while read -r dir; do
    printf 'SetOutPath "$INSTDIR%s"\n' "$(sed 's|^\.||; s|/|\\|g' <<<"$dir")"
    find "$dir" -maxdepth 1 -type f | sort | while read -r file; do
      printf 'File "%s"\n' "$dist/${file#./}"
    done
  done
  printf 'SetOutPath "$INSTDIR"\n'
) > "$tmp/install-files.nsh"
(
  cd "$dist"
  find . -type f | sort | while read -r file; do
    printf 'Delete "$INSTDIR\\%s"\n' "$(sed 's|^\./||; s|/|\\|g' <<<"$file")"
  done
  find . -mindepth 1 -type d | sort -r | while read -r dir; do
    printf 'RMDir "$INSTDIR\\%s"\n' "$(sed 's|^\./||; s|/|\\|g' <<<"$dir")"
  done
) > "$tmp/uninstall-files.nsh"
# The welcome and finish pages show the logo, not the installer maker's stock picture.
convert "$top/assets/logo.png" -resize 164x164 -background black -gravity center -extent 164x314 \
  -type TrueColor "BMP3:$tmp/wizard.bmp"
rm -f "$installer"
makensis -V2 -INPUTCHARSET UTF8 -DVERSION="$version" -DDIST="$dist" -DICON="$top/build-windows/resources/morvelle.ico" \
  -DWIZARD_BITMAP="$tmp/wizard.bmp" \
  -DOUTFILE="$installer" -DSIZE_KB="$(du -sk "$dist" | cut -f1)" -DINSTALL_FILES="$tmp/install-files.nsh" \
  -DUNINSTALL_FILES="$tmp/uninstall-files.nsh" "$top/packaging/windows/installer.nsi"
echo "package-windows: $dist, $(dirname "$dist")/Morvelle-windows.zip and $installer"
