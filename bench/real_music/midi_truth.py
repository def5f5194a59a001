"""Scores morvelle-beats against beats known by construction (see real_music_beats.sh).

The songs are the MIDI music of Freedoom's two WAD files, rendered to 48 kHz stereo by fluidsynth
with the FluidR3 General MIDI soundfont. Their beats come from each song's own tempo map. A song
is kept only where that grid is plainly the beat one hears: its kick and snare notes fall on it,
and clearly less on the same grid shifted by a quarter, a third or half a beat.
"""

import argparse
import hashlib
import io
import struct
import subprocess
from pathlib import Path

import mido
import numpy as np
import pretty_midi

# The hit window and the flashes' spacing are the librosa set's, so both sets score alike.
from evaluate import SPACING, TOLERANCE, spacing_ceiling

WAD_FOLDER = Path("usr/share/games/doom")  # under the unpacked packages
WADS = ("freedoom1.wad", "freedoom2.wad")
SOUNDFONT = Path("/usr/share/sounds/sf2/FluidR3_GM.sf2")
RATE = 48000
VOLUMES = (1.0, 0.5, 0.25)
KICKS = (35, 36)
SNARES = (38, 40)
# A drum note is on a grid when it lies this share of a beat from one of its beats at most.
ON_GRID_SHARE = 0.06
SHIFTS = (0.25, 1.0 / 3.0, 0.5)
# Kept: at least this share of kicks and snares on the grid, and each shifted grid catching at most
# this share of what the grid itself catches.
LEAST_ON_GRID = 0.5
MOST_SHIFTED = 0.6
METERS = ((2, 4), (3, 4), (4, 4))
# Kicks at known times, to measure how late the synth sounds a note.
DELAY_KICKS = 20
DELAY_PERIOD = 0.5
# Click tracks: a short click on every beat, the first beat of each bar no louder than the rest.
CLICK_BPM = (60.0, 90.0, 120.0, 150.0, 174.0)
CLICK_SECONDS = 30.0
CLICK_START = 0.5033
BARS_SETTLING = 2
BEATS_PER_BAR = 4


def songs(cache: Path) -> list[Path]:
    """The WADs' music lumps (D_*) as MIDI files, one per distinct song."""
    out = cache / "midi"
    out.mkdir(parents=True, exist_ok=True)
    seen, files = set(), []
    for wad in (cache.parent / "unpacked" / WAD_FOLDER / name for name in WADS):
        data = wad.read_bytes()
        _, count, directory = struct.unpack_from("<4sii", data, 0)
        for i in range(count):
            offset, size, raw = struct.unpack_from("<ii8s", data, directory + 16 * i)
            name = raw.rstrip(b"\0").decode("ascii")
            lump = data[offset:offset + size]
            if not name.startswith("D_") or not lump.startswith(b"MThd"):
                continue
            digest = hashlib.sha256(lump).hexdigest()
            if digest in seen:
                continue
            seen.add(digest)
            path = out / f"{wad.stem}_{name}.mid"
            if not path.exists():
                path.write_bytes(lump)
            files.append(path)
    return files


def render(midi: Path, cache: Path) -> Path:
    wav = cache / "rendered" / (midi.stem + ".wav")
    if not wav.exists():
        wav.parent.mkdir(exist_ok=True)
        subprocess.run(["fluidsynth", "-ni", "-q", "-F", str(wav), "-r", str(RATE), str(SOUNDFONT), str(midi)],
                       check=True, stdout=subprocess.DEVNULL)
    return wav


def read_wav(wav: Path) -> np.ndarray:
    """Mono float samples of a WAV file, through ffmpeg."""
    raw = subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-i", str(wav), "-ac", "1", "-f", "f32le", "-"],
                         check=True, capture_output=True).stdout
    return np.frombuffer(raw, dtype=np.float32)


def synth_delay(cache: Path) -> float:
    """How late the rendered sound of a kick starts after its note, median over kicks at known times."""
    song = pretty_midi.PrettyMIDI(initial_tempo=120.0)
    drums = pretty_midi.Instrument(program=0, is_drum=True)
    times = [1.0 + DELAY_PERIOD * i for i in range(DELAY_KICKS)]
    drums.notes = [pretty_midi.Note(velocity=110, pitch=36, start=t, end=t + 0.1) for t in times]
    song.instruments.append(drums)
    midi = cache / "midi" / "delay_kicks.mid"
    song.write(str(midi))
    wav = cache / "rendered" / "delay_kicks.wav"
    wav.unlink(missing_ok=True)
    samples = np.abs(read_wav(render(midi, cache)))
    threshold = 0.05 * samples.max()
    delays = []
    for t in times:
        window = samples[int((t - 0.1) * RATE):int((t + DELAY_PERIOD - 0.1) * RATE)]
        delays.append(np.argmax(window > threshold) / RATE - 0.1)
    return float(np.median(delays))


def merged_stream(midi: mido.MidiFile) -> io.BytesIO:
    stream = io.BytesIO()
    midi.save(file=stream)
    stream.seek(0)
    return stream


def drum_onsets(song: pretty_midi.PrettyMIDI) -> np.ndarray:
    return np.array(sorted(n.start for i in song.instruments if i.is_drum for n in i.notes
                           if n.pitch in KICKS + SNARES))


def share_on(onsets: np.ndarray, beats: np.ndarray, shift: float) -> float:
    """Share of the onsets within ON_GRID_SHARE of a beat of the grid moved by `shift` beats."""
    periods = np.diff(beats)
    grid = beats[:-1] + shift * periods
    at = np.clip(np.searchsorted(grid, onsets), 1, len(grid) - 1)
    distance = np.minimum(np.abs(onsets - grid[at - 1]), np.abs(onsets - grid[at]))
    period = periods[np.clip(at - 1, 0, len(periods) - 1)]
    return float(np.mean(distance <= ON_GRID_SHARE * period))


def truth(midi: Path):
    """The song's beats, or why it is not kept."""
    # Some songs keep tempo changes outside the first track, which pretty_midi reads alone: one
    # merged track gives it the whole tempo map, as the synth plays it.
    original = mido.MidiFile(str(midi))
    merged = mido.MidiFile(type=0, ticks_per_beat=original.ticks_per_beat)
    merged.tracks.append(mido.merge_tracks(original.tracks))
    song = pretty_midi.PrettyMIDI(midi_file=merged_stream(merged))
    meters = {(s.numerator, s.denominator) for s in song.time_signature_changes} or {(4, 4)}
    if not meters <= set(METERS):
        return None, f"meter {sorted(meters)}"
    beats = song.get_beats()
    onsets = drum_onsets(song)
    onsets = onsets[(onsets >= beats[0]) & (onsets < beats[-1])]
    if len(onsets) < 16 or len(beats) < 16:
        return None, "too few kicks and snares"
    on = share_on(onsets, beats, 0.0)
    shifted = max(share_on(onsets, beats, s) for s in SHIFTS)
    if on < LEAST_ON_GRID or shifted > MOST_SHIFTED * on:
        return None, f"on the grid {on:.2f}, shifted {shifted:.2f}"
    # Beats only while drums play: the end of the file is often a held chord or a tail of silence.
    return beats[(beats >= onsets[0] - 0.01) & (beats <= onsets[-1] + 0.01)], f"on {on:.2f}, shifted {shifted:.2f}"


def found(tool: Path, wav: Path, volume: float) -> np.ndarray:
    out = subprocess.run([str(tool), str(wav), "--volume", str(volume)], check=True, capture_output=True,
                         text=True).stdout
    return np.array([float(line) for line in out.split()])


def score(ref: np.ndarray, beats: np.ndarray):
    """Precision, recall of the spacing's ceiling, longest gap and median offset of the hits."""
    inside = beats[(beats >= ref[0] - TOLERANCE) & (beats <= ref[-1] + TOLERANCE)]
    if len(inside) == 0:
        return 0.0, 0.0, float(ref[-1] - ref[0]), float("nan")
    nearest = ref[np.clip(np.searchsorted(ref, inside), 1, len(ref) - 1)]
    before = ref[np.clip(np.searchsorted(ref, inside) - 1, 0, len(ref) - 1)]
    offsets = np.where(np.abs(inside - nearest) < np.abs(inside - before), inside - nearest, inside - before)
    hits = np.abs(offsets) <= TOLERANCE
    precision = float(np.mean(hits))
    recall = float(np.mean([np.min(np.abs(inside - t)) <= TOLERANCE for t in ref]))
    marks = np.concatenate(([ref[0]], inside, [ref[-1]]))
    gap = float(np.max(np.diff(marks)))
    offset = float(np.median(offsets[hits])) if hits.any() else float("nan")
    return precision, recall / spacing_ceiling(ref), gap, offset


def click_track(cache: Path, bpm: float) -> tuple[Path, np.ndarray]:
    clicks = np.arange(CLICK_START, CLICK_SECONDS - 0.1, 60.0 / bpm)
    wav = cache / "clicks" / f"click_{bpm:g}.wav"
    if not wav.exists():
        wav.parent.mkdir(parents=True, exist_ok=True)
        y = np.zeros(int(CLICK_SECONDS * RATE), dtype=np.float32)
        t = np.arange(int(0.03 * RATE)) / RATE
        click = 0.5 * np.exp(-t / 0.005) * np.sin(2 * np.pi * 1500.0 * t)
        for c in clicks:
            start = int(round(c * RATE))
            y[start:start + len(click)] += click[:len(y) - start].astype(np.float32)
        subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-f", "f32le", "-ar", str(RATE), "-ac", "1", "-i", "-",
                        "-ac", "2", "-c:a", "pcm_f32le", "-y", str(wav)], input=y.tobytes(), check=True)
    return wav, clicks


def clicks_report(cache: Path, tool: Path):
    print(f"{'click track':12} {'flashes':>7} {'on click':>8} {'steps (beats)':>14} {'bar positions':>13}")
    for bpm in CLICK_BPM:
        wav, clicks = click_track(cache, bpm)
        beats = found(tool, wav, 1.0)
        index = np.argmin(np.abs(beats[:, None] - clicks[None, :]), axis=1) if len(beats) else np.array([], int)
        on = np.abs(beats - clicks[index]) <= TOLERANCE if len(beats) else np.array([], bool)
        settled = index[clicks[index] >= CLICK_START + BARS_SETTLING * BEATS_PER_BAR * 60.0 / bpm]
        steps = sorted(set(np.diff(settled).tolist()))
        positions = sorted(set((settled % BEATS_PER_BAR).tolist()))
        print(f"{bpm:8.0f} bpm {len(beats):7d} {np.mean(on) if len(on) else 0:8.2f} {str(steps):>14} "
              f"{str(positions):>13}", flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cache", type=Path, required=True)
    parser.add_argument("--tool", type=Path, required=True)
    parser.add_argument("--songs", type=int, default=0, help="only the first N kept songs")
    parser.add_argument("--quick", action="store_true", help="volume 1 only")
    args = parser.parse_args()
    cache = args.cache / "midi-truth"
    volumes = (1.0,) if args.quick else VOLUMES

    clicks_report(cache, args.tool)
    print()
    delay = synth_delay(cache)
    print(f"synth delay {1000 * delay:.1f} ms (kicks at known times); truth beats moved later by it")
    kept = []
    for midi in songs(cache):
        beats, why = truth(midi)
        print(f"{midi.stem:22} {'kept' if beats is not None else 'left out'}: {why}")
        if beats is not None:
            kept.append((midi, beats + delay))
    if args.songs:
        kept = kept[:args.songs]
    print(f"\n{len(kept)} songs kept\n")
    print(f"{'song':22} {'bpm':>5} {'vol':>4} {'prec':>5} {'rec/ceil':>8} {'gap s':>6} {'offset ms':>9}")
    rows = {}
    for midi, beats in kept:
        wav = render(midi, cache)
        bpm = 60.0 / np.median(np.diff(beats))
        for volume in volumes:
            precision, recall, gap, offset = score(beats, found(args.tool, wav, volume))
            print(f"{midi.stem:22} {bpm:5.0f} {volume:4.2f} {precision:5.2f} {recall:8.2f} {gap:6.2f} "
                  f"{1000 * offset:9.1f}", flush=True)
            rows.setdefault(volume, []).append((precision, recall, gap, offset))
    print(f"\n{'over songs':10} {'vol':>4} {'prec med':>8} {'prec p10':>8} {'prec min':>8} {'rec/ceil med':>12} "
          f"{'max gap':>7} {'offset med ms':>13}")
    for volume, values in rows.items():
        v = np.array(values)
        print(f"{'':10} {volume:4.2f} {np.median(v[:, 0]):8.2f} {np.percentile(v[:, 0], 10):8.2f} "
              f"{np.min(v[:, 0]):8.2f} {np.median(v[:, 1]):12.2f} {np.max(v[:, 2]):7.2f} "
              f"{1000 * np.nanmedian(v[:, 3]):13.1f}")


if __name__ == "__main__":
    main()
