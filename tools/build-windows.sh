#!/usr/bin/env bash
# Cross-builds Morvelle and its tests for Windows x86-64 with MinGW-w64 into build-windows/.
# With --test it then runs, under Wine: the Windows unit tests (ctest), and, driven from the Linux
# build's tests_wine, the WASAPI capture loop against a private PulseAudio server and the packaged
# program on a private X server. Dependencies come from registries only: wgpu-native from the
# pinned wgpu wheel, GLFW and Dear ImGui from Debian's source packages, stb and GoogleTest from
# Debian's packages.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
cd "$top"

run_tests=0
[ "${1:-}" = "--test" ] && run_tests=1

packages=(g++-mingw-w64-x86-64-posix wine wine64 dpkg-dev libstb-dev googletest nsis icoutils)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
src_list=/etc/apt/sources.list.d/morvelle-deb-src.sources
need_update=0
if ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ && ! grep -qs '^deb-src' /etc/apt/sources.list; then
  cat > "$src_list" <<'SRC'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
  need_update=1
fi
if [ ${#missing[@]} -gt 0 ] || [ $need_update -eq 1 ]; then
  apt-get update -qq
fi
if [ ${#missing[@]} -gt 0 ]; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

"$top/tools/fetch-wgpu.sh" windows
"$top/tools/fetch-msvc-runtime.sh"

deps="$top/third_party/win-deps"
if [ ! -f "$deps/.ready" ]; then
  rm -rf "$deps"
  mkdir -p "$deps/src"
  (cd "$deps/src" && apt-get source -qq --download-only glfw3=3.3.8-1 imgui=1.86+ds-1 >/dev/null 2>&1)
  tar -xzf "$deps"/src/glfw3_3.3.8.orig.tar.gz -C "$deps"
  mv "$deps/glfw-3.3.8" "$deps/glfw"
  tar -xJf "$deps"/src/imgui_1.86+ds.orig.tar.xz -C "$deps"
  mv "$deps/imgui-1.86" "$deps/imgui"
  mkdir -p "$deps/stb"
  cp /usr/include/stb/stb_image.h /usr/include/stb/stb_image_write.h "$deps/stb/"
  touch "$deps/.ready"
fi

if [ ! -f build-windows/build.ninja ]; then
  cmake -S . -B build-windows -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$top/cmake/toolchain-mingw64.cmake" -DMORVELLE_WIN_DEPS="$deps" \
    -DMORVELLE_BUILD_BENCH=ON
fi
cmake --build build-windows

if [ $run_tests -eq 1 ]; then
  if [ ! -x build/tests_wine ] && [ ! -f build/build.ninja ]; then
    echo "build-windows: the Wine tests are driven from the Linux build; run tools/setup.sh first" >&2
    exit 1
  fi
  started=$SECONDS
  (
    export WINEPREFIX="$top/build-windows/wine-prefix"
    export WINEDEBUG=-all
    export WINEDLLOVERRIDES="mscoree,mshtml="
    # Whatever the tests leave running in the prefix ends with them, also on failure.
    trap 'wineserver -k 2>/dev/null || true' EXIT
    if [ ! -d "$WINEPREFIX" ]; then
      wineboot --init >/dev/null 2>&1 || true
      wineserver -w || true
    fi
    cd build-windows
    ctest --output-on-failure --timeout 300
  )
  echo "build-windows: Windows unit tests under Wine took $((SECONDS - started)) s"

  started=$SECONDS
  "$top/tools/package-windows.sh" --no-build
  cmake --build build --target tests_wine
  MORVELLE_WINDOWS_BUILD="$top/build-windows" build/tests_wine
  echo "build-windows: WASAPI and program tests under Wine took $((SECONDS - started)) s"
fi
