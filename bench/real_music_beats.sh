#!/usr/bin/env bash
# Measures the beat decision on music, in two sets:
#  - midi: Freedoom's MIDI songs rendered by fluidsynth, whose beats are known from their tempo
#    maps (bench/real_music/midi_truth.py), plus synthetic click tracks; precision, recall of what
#    the 0.75 s spacing allows, longest stretch without a flash and the flash's offset from the beat;
#  - librosa: recorded tracks from Debian's game-music packages against librosa's beat tracker, for
#    gaps and volume independence on recorded music (bench/real_music/evaluate.py).
# Debian packages holding music are downloaded and unpacked into .cache/real-music, never
# installed; the synth and its soundfont are installed when missing. Python packages go into a
# virtual environment there.
# Usage: bench/real_music_beats.sh [--set midi|librosa] [options of the set's script]
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
cache="$top/.cache/real-music"
mkdir -p "$cache/debs" "$cache/unpacked"

sets=(midi librosa)
if [[ ${1:-} == --set ]]; then
  sets=("$2")
  shift 2
fi

installed=(fluidsynth fluid-soundfont-gm)
missing=()
for package in "${installed[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
if [[ ${#missing[@]} -gt 0 ]]; then
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

packages=(freedoom xmoto-data extremetuxracer-data warzone2100-music)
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

if [[ ! -x $cache/venv/bin/python ]] || ! "$cache/venv/bin/python" -c 'import librosa, pretty_midi' 2>/dev/null; then
  python3 -m venv "$cache/venv"
  "$cache/venv/bin/pip" install --quiet librosa pretty_midi
fi

if [[ ! -x $top/build/morvelle-beats ]]; then
  cmake --build "$top/build" --target morvelle-beats >&2
fi

for set in "${sets[@]}"; do
  case $set in
    midi) script=midi_truth.py ;;
    librosa) script=evaluate.py ;;
    *) echo "unknown set: $set" >&2; exit 2 ;;
  esac
  echo "== $set set"
  "$cache/venv/bin/python" "$top/bench/real_music/$script" --cache "$cache" --tool "$top/build/morvelle-beats" "$@"
done
