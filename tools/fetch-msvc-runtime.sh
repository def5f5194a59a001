#!/usr/bin/env bash
# Downloads the pinned msvc-runtime wheel, checks its hash and unpacks Microsoft's redistributable
# C++ runtime DLLs and their redistribution terms under third_party/msvc-runtime/. Windows does not
# ship these DLLs; wgpu-native needs them, so the Windows package carries the ones it imports.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
version="14.44.35112"
sha="aba7fbe71897d25ed53fbb7f391e9f50289378a8a9ae218ba18530c663448391"
wheel="msvc_runtime-$version-cp311-cp311-win_amd64.whl"
dlls=(vcruntime140.dll vcruntime140_1.dll msvcp140.dll msvcp140_1.dll msvcp140_2.dll msvcp140_atomic_wait.dll
  msvcp140_codecvt_ids.dll concrt140.dll vcomp140.dll)
dest="$top/third_party/msvc-runtime"
stamp="$dest/.sha256"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$sha" ]; then
  exit 0
fi
cache="$top/third_party/wheels"
mkdir -p "$cache"
if [ ! -f "$cache/$wheel" ]; then
  python3 -m pip download --quiet --no-deps --only-binary=:all: --platform win_amd64 \
    --python-version 3.11 --implementation cp --abi cp311 -d "$cache" "msvc-runtime==$version"
fi
actual="$(sha256sum "$cache/$wheel" | cut -d' ' -f1)"
if [ "$actual" != "$sha" ]; then
  echo "fetch-msvc-runtime: hash mismatch for $wheel: $actual" >&2
  rm -f "$cache/$wheel"
  exit 1
fi
rm -rf "$dest"
mkdir -p "$dest"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
python3 -m zipfile -e "$cache/$wheel" "$tmp"
for dll in "${dlls[@]}"; do
  cp "$tmp/msvc_runtime-$version.data/data/Scripts/$dll" "$dest/"
done
cp "$tmp/msvc_runtime-$version.dist-info/licenses/LICENSE" "$dest/redistribution.txt"
echo "$version" > "$dest/version"
echo "$sha" > "$dest/.sha256"
echo "fetch-msvc-runtime: Microsoft C++ runtime $version ready"
