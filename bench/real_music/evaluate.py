"""Scores morvelle-beats against librosa's beats on excerpts of real tracks (see real_music_beats.sh)."""

import argparse
import json
import subprocess
from pathlib import Path

import librosa
import numpy as np

# (name, file under the unpacked packages): electronic, rock/pop-like and orchestral pieces.
TRACKS = [
    ("xmoto ridealong", "usr/share/games/xmoto/Textures/Musics/ridealong.ogg"),
    ("xmoto speeditup", "usr/share/games/xmoto/Textures/Musics/speeditup.ogg"),
    ("xmoto batcave", "usr/share/games/xmoto/Textures/Musics/batcave.ogg"),
    ("xmoto foxrun", "usr/share/games/xmoto/Textures/Musics/foxrun.ogg"),
    ("xmoto madeirastew", "usr/share/games/xmoto/Textures/Musics/MadeiraStew.ogg"),
    ("etr race1", "usr/share/games/etr/music/race1-jt.ogg"),
    ("etr spunkyrace", "usr/share/games/etr/music/spunkyrace-ks.ogg"),
    ("etr freezingpoint", "usr/share/games/etr/music/freezingpoint.ogg"),
    ("etr credits1", "usr/share/games/etr/music/credits1-cp.ogg"),
    ("warzone menu", "usr/share/games/warzone2100/music/menu.opus"),
]
EXCERPT_START = 10.0  # seconds into the track
EXCERPT_LENGTH = 60.0
TOLERANCE = 0.070
SPACING = 0.75
VOLUMES = (1.0, 0.5, 0.25)
DETECTORS = ("music", "spec")
REFERENCE_RATE = 22050
# Kick patterns on which the reference's own lateness is measured.
CALIBRATION_BPM = (100.0, 120.0, 140.0, 174.0)
CALIBRATION_SECONDS = 30.0
KICK_SECONDS = 0.15


def excerpt(cache: Path, source: Path, name: str) -> Path:
    """The excerpt as 32-bit float WAV at the track's own rate."""
    out = cache / "excerpts" / (name.replace(" ", "_") + ".wav")
    if not out.exists():
        out.parent.mkdir(exist_ok=True)
        subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-ss", str(EXCERPT_START), "-t", str(EXCERPT_LENGTH),
                        "-i", str(source), "-map", "0:a:0", "-c:a", "pcm_f32le", "-y", str(out)], check=True)
    return out


def reference(wav: Path) -> np.ndarray:
    cached = wav.with_suffix(".beats.json")
    if cached.exists():
        return np.array(json.loads(cached.read_text()))
    y, sr = librosa.load(str(wav), sr=REFERENCE_RATE, mono=True)
    _, beats = librosa.beat.beat_track(y=y, sr=sr, units="time")
    cached.write_text(json.dumps([float(b) for b in beats]))
    return np.array(beats)


def reference_lateness() -> float:
    """How late librosa's beats come after the onsets they mark, measured on kicks at known times.

    Its onset function is framed (hops of 512 samples at 22050 Hz), so each beat it reports lies
    some tens of milliseconds after the kick that starts it; the program's beats are meant to come
    with the kick itself, so the reference is moved back by this much.
    """
    offsets = []
    for bpm in CALIBRATION_BPM:
        period = 60.0 / bpm
        y = np.zeros(int(REFERENCE_RATE * CALIBRATION_SECONDS))
        onsets = np.arange(period, CALIBRATION_SECONDS - period, period)
        t = np.arange(int(KICK_SECONDS * REFERENCE_RATE)) / REFERENCE_RATE
        # A kick drum: a sine sweeping down from 150 to 50 Hz, dying away.
        kick = np.exp(-t / 0.05) * np.sin(2 * np.pi * (50.0 + 100.0 * np.exp(-t / 0.02)) * t)
        for onset in onsets:
            start = int(round(onset * REFERENCE_RATE))
            y[start:start + len(kick)] += 0.8 * kick[:len(y) - start]
        _, beats = librosa.beat.beat_track(y=y, sr=REFERENCE_RATE, units="time")
        offsets += [b - onsets[np.argmin(np.abs(onsets - b))] for b in beats]
    return float(np.median(offsets))


def found(tool: Path, wav: Path, volume: float, detector: str) -> np.ndarray:
    out = subprocess.run([str(tool), str(wav), "--volume", str(volume), "--detector", detector],
                         check=True, capture_output=True, text=True).stdout
    return np.array([float(line) for line in out.split()])


def spacing_ceiling(ref: np.ndarray) -> float:
    """Share of the reference beats a detector can hit at most when beats are 0.75 s apart."""
    taken, last = 0, None
    for t in ref:
        if last is None or t - last > SPACING:
            taken, last = taken + 1, t
    return taken / len(ref) if len(ref) else 0.0


def score(ref: np.ndarray, beats: np.ndarray, duration: float):
    def near(t, others):
        return len(others) > 0 and np.min(np.abs(others - t)) <= TOLERANCE

    precision = np.mean([near(t, ref) for t in beats]) if len(beats) else 0.0
    recall = np.mean([near(t, beats) for t in ref]) if len(ref) else 0.0
    # Longest stretch without a beat while the music plays (from the first to the last reference beat).
    marks = np.concatenate(([ref[0]], beats[(beats > ref[0]) & (beats < ref[-1])], [ref[-1]]))
    gap = float(np.max(np.diff(marks))) if len(marks) > 1 else duration
    bpm = 60.0 * len(beats) / duration
    return bpm, precision, recall, gap


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cache", type=Path, required=True)
    parser.add_argument("--tool", type=Path, required=True)
    parser.add_argument("--tracks", type=int, default=len(TRACKS))
    parser.add_argument("--quick", action="store_true", help="the onset decision at volume 1 only")
    parser.add_argument("--raw-reference", action="store_true",
                        help="librosa's beat times as they are, not moved back by their measured lateness")
    args = parser.parse_args()
    detectors, volumes = (("music",), (1.0,)) if args.quick else (DETECTORS, VOLUMES)
    lateness = 0.0 if args.raw_reference else reference_lateness()
    print(f"reference moved back by {1000 * lateness:.1f} ms (librosa's lateness on kicks at known times)")

    header = f"{'track':18} {'ref bpm':>7} {'ceiling':>7} {'det':5} {'vol':>4} {'bpm':>6} {'prec':>6} {'recall':>6} " \
             f"{'rec/ceil':>8} {'gap s':>6}"
    print(header)
    totals = {}
    for name, relative in TRACKS[:args.tracks]:
        wav = excerpt(args.cache, args.cache / "unpacked" / relative, name)
        ref = reference(wav) - lateness
        duration = librosa.get_duration(path=str(wav))
        ref_bpm = 60.0 * len(ref) / duration
        ceiling = spacing_ceiling(ref)
        for detector in detectors:
            for volume in volumes:
                bpm, precision, recall, gap = score(ref, found(args.tool, wav, volume, detector), duration)
                print(f"{name:18} {ref_bpm:7.1f} {ceiling:7.2f} {detector:5} {volume:4.2f} {bpm:6.1f} "
                      f"{precision:6.2f} {recall:6.2f} {recall / ceiling:8.2f} {gap:6.2f}", flush=True)
                totals.setdefault((detector, volume), []).append((precision, recall / ceiling, gap))
    print()
    print(f"{'mean over tracks':18} {'det':5} {'vol':>4} {'prec':>6} {'rec/ceil':>8} {'max gap':>7}")
    for (detector, volume), rows in totals.items():
        rows = np.array(rows)
        print(f"{'':18} {detector:5} {volume:4.2f} {np.mean(rows[:, 0]):6.2f} {np.mean(rows[:, 1]):8.2f} "
              f"{np.max(rows[:, 2]):7.2f}")


if __name__ == "__main__":
    main()
