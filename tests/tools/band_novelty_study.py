"""Studies a per-band novelty function on the onset corpus: can it hear soft notes that start
while a louder one rings, and at what cost in false onsets?

    python3 band_novelty_study.py CORPUS_DIR [--missed-by CORVEL_RENDER] [options]

The mono mix is cut into long windows (about 85 ms, for the frequency resolution that tells a
new note's partials from those of the ringing one), their magnitudes summed into log-spaced
bands and log-compressed. A band's novelty is its rise over the largest of its neighbours a
hop or two before, beyond a small floor, so a ringing note's slow decay, a slight drift of its
partials and a noisy wash's flicker count for nothing, while a new note's energy in bands where
the ringing one is quiet counts in full. The novelty summed over the bands is peak-picked
against its local mean, and a peak counts where the spectrum is far from flat (notes, not a
cymbal's bloom). The defaults are the engine's BandNovelty.

Detections are scored as onsets, not as captures: a true start is heard when a detection lies
within 35 ms of it (the window is long; where the capture starts is the placement's work).
With --missed-by, the true starts that `corvel-render --detector onset` finds no capture for are
scored apart: the ones such a reporter would have to add.
"""

import argparse
import glob
import json
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import audio_fixtures as fx  # noqa: E402
import onset_eval  # noqa: E402

HEARD = 0.035
NEAR = onset_eval.NEAR


def band_edges(window, rate, per_octave, low=40.0, high=5000.0):
    """Bin numbers of log-spaced band centres, per_octave to the octave (neighbouring centres
    that fall on one bin are one band)."""
    steps = int(np.log2(high / low) * per_octave) + 2
    centres = np.round(low * 2.0 ** (np.arange(steps) / per_octave) / (rate / window)).astype(int)
    return np.unique(centres[centres < window // 2])


def filterbank(window, rate, per_octave, high):
    """Triangular bands over the magnitude bins, each from the centre below to the one above."""
    edges = band_edges(window, rate, per_octave, high=high)
    bank = np.zeros((len(edges) - 2, window // 2 + 1))
    for b in range(len(edges) - 2):
        low, centre, high = edges[b], edges[b + 1], edges[b + 2]
        bank[b, low:centre + 1] = np.linspace(0.0, 1.0, centre - low + 1)
        bank[b, centre:high + 1] = np.linspace(1.0, 0.0, high - centre + 1)
    return bank


def novelty(mono, rate, args, spread=3):
    """The summed band novelty per hop, each hop's spectral flatness up to the highest band, and
    each hop's time (the sample the window leads up to, less the part of the window a new onset
    needs to show)."""
    window = 1 << int(round(np.log2(args.window_ms / 1000.0 * rate)))
    hop = max(1, int(window * args.hop_fraction))
    padded = np.concatenate([np.zeros(window), mono, np.zeros(window)])
    frames = np.lib.stride_tricks.sliding_window_view(padded, window)[::hop] * np.hanning(window)
    magnitudes = np.abs(np.fft.rfft(frames, axis=1))
    bands = np.log10(1.0 + magnitudes @ filterbank(window, rate, args.bands_per_octave, args.highest_band).T)
    widened = np.lib.stride_tricks.sliding_window_view(np.pad(bands, ((0, 0), (spread // 2, spread // 2)), mode="edge"),
                                                       spread, axis=1).max(axis=2)
    reference = np.vstack([np.repeat(widened[:1], args.reference_hops, axis=0), widened[:-args.reference_hops]])
    rise = np.maximum(0.0, bands - reference - args.band_floor).sum(axis=1)
    power = magnitudes[:, max(1, round(40.0 * window / rate)):round(args.highest_band * window / rate) + 1] ** 2 + 1e-20
    flatness = np.exp(np.mean(np.log(power), axis=1)) / np.mean(power, axis=1)
    times = np.arange(len(rise)) * hop - window + 0.7 * window
    return times, rise, flatness, hop


def pick(times, values, rate, hop, delta, before=0.05, after=0.015, gap=0.03):
    """Local maxima over `before`..`after` that stand `delta` over the mean around them, at
    least `gap` apart: their indices."""
    ahead, behind, apart = int(after * rate / hop), int(before * rate / hop), int(gap * rate / hop)
    picked, last = [], -apart - 1
    for t in range(len(values)):
        a, b = max(0, t - behind), min(len(values), t + ahead + 1)
        around = values[max(0, t - 2 * behind):min(len(values), t + 2 * ahead + 1)]
        if values[t] == values[a:b].max() and values[t] >= around.mean() + delta and t - last > apart:
            picked.append(t)
            last = t
    return np.asarray(picked, dtype=np.int64)


def study(truth, wav, args, render):
    rate, samples = fx.read_wav(wav)
    times, values, flatness, hop = novelty(samples.mean(axis=1), rate, args)
    peaks = pick(times, values, rate, hop, args.delta)
    detections = np.sort(times[peaks[flatness[peaks] < args.most_flatness]]).astype(np.int64)
    onsets = np.asarray(truth["onsets"], dtype=np.int64)
    audible = np.asarray(truth["audible"], dtype=bool)
    heard, used = onset_eval.match(onsets, audible, detections, round(HEARD * rate), round(HEARD * rate))
    false = np.array([d for d in detections[~used] if len(onsets) == 0 or np.min(np.abs(onsets - d)) > NEAR * rate])
    result = {"audible": int(audible.sum()), "heard": int((heard & audible).sum()), "false": len(false)}
    if render:
        starts = onset_eval.hit_starts(truth, onset_eval.list_hits(render, wav, "onset"))
        found, _ = onset_eval.match(onsets, audible, starts, round(onset_eval.EARLY * rate), onset_eval.attack_delays(truth))
        missed = audible & ~found
        # False onsets where Onset mode has no capture near: the ones such a reporter would add.
        added = sum(1 for d in false if len(starts) == 0 or np.min(np.abs(starts - d)) > NEAR * rate)
        result.update({"missed": int(missed.sum()), "missed_heard": int((missed & heard).sum()), "false_added": added})
    return result


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("corpus", help="a directory written by onset_corpus.py")
    parser.add_argument("--missed-by", metavar="CORVEL_RENDER", help="score apart the starts Onset mode misses")
    parser.add_argument("--window-ms", type=float, default=85.0, help="analysis window (rounded to a power of two)")
    parser.add_argument("--hop-fraction", type=float, default=0.25, help="hop as a fraction of the window")
    parser.add_argument("--bands-per-octave", type=int, default=24)
    parser.add_argument("--reference-hops", type=int, default=1, help="how many hops back each band is compared")
    parser.add_argument("--highest-band", type=float, default=5000.0, help="Hz")
    parser.add_argument("--band-floor", type=float, default=0.1, help="a band's rise counts beyond this (log10 units)")
    parser.add_argument("--delta", type=float, default=0.4, help="how far a peak must stand over its local mean")
    parser.add_argument("--most-flatness", type=float, default=0.01, help="a peak counts where the spectrum is less flat (1: all)")
    args = parser.parse_args()

    rows = {}
    try:
        for truth_path in sorted(glob.glob(os.path.join(args.corpus, "*.truth.json"))):
            wav = truth_path[:-len(".truth.json")] + ".wav"
            if os.path.exists(wav):
                with open(truth_path) as f:
                    rows[os.path.basename(wav)[:-4]] = study(json.load(f), wav, args, args.missed_by)
    except onset_eval.RenderFailed as failure:
        print(failure, file=sys.stderr)
        return 1
    if not rows:
        print("no *.truth.json beside a WAV in " + args.corpus, file=sys.stderr)
        return 1

    keys = list(next(iter(rows.values())).keys())
    rows["total"] = {k: sum(r[k] for r in rows.values()) for k in keys}
    print("%-16s " % "file" + " ".join("%12s" % k for k in keys))
    for name, r in rows.items():
        print("%-16s " % name + " ".join("%12d" % r[k] for k in keys))
    return 0


if __name__ == "__main__":
    sys.exit(main())
