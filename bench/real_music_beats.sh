#!/usr/bin/env bash
# Measures the beat decision on real music: tracks from Debian's game-music packages (downloaded
# and unpacked into .cache/real-music, never installed), reference beats from librosa's beat
# tracker (installed into a virtual environment there), and morvelle-beats at volumes 1, 0.5 and
# 0.25 with both decisions. Prints per track: beats per minute found, precision and recall within
# +-70 ms, the recall the 0.75 s spacing allows at most, and the longest stretch without a beat.
# Usage: bench/real_music_beats.sh [--tracks N] [--quick] [--raw-reference]
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
cache="$top/.cache/real-music"
mkdir -p "$cache/debs" "$cache/unpacked"

packages=(xmoto-data extremetuxracer-data warzone2100-music)
for package in "${packages[@]}"; do
  if ! ls "$cache/debs/${package}"_*.deb >/dev/null 2>&1; then
    (cd "$cache/debs" && apt-get download "$package")
  fi
  stamp="$cache/unpacked/.$package"
  if [[ ! -f $stamp ]]; then
    dpkg-deb -x "$cache/debs/${package}"_*.deb "$cache/unpacked"
    touch "$stamp"
  fi
done

if [[ ! -x $cache/venv/bin/python ]] || ! "$cache/venv/bin/python" -c 'import librosa' 2>/dev/null; then
  python3 -m venv "$cache/venv"
  "$cache/venv/bin/pip" install --quiet librosa
fi

if [[ ! -x $top/build/morvelle-beats ]]; then
  cmake --build "$top/build" --target morvelle-beats >&2
fi

exec "$cache/venv/bin/python" "$top/bench/real_music/evaluate.py" --cache "$cache" \
  --tool "$top/build/morvelle-beats" "$@"
