"""Recordings with exactly known note starts, for measuring how well hits are found.

Every note is rendered (or read, or synthesised) on its own first. A file is the sum of those
sounds at chosen offsets, so a note's true start in the file is its offset plus the start
measured on the note alone, whatever else is still ringing there. Beside each NAME.wav goes
NAME.truth.json: {"rate", "onsets", "attacks", "peaks", "audible", "tails"}; "attacks" are where
each note comes within 50 dB of its own peak (a capture starting later cuts into it); "tails" are
sample ranges of noise or decay where no capture may start.

    python3 onset_corpus.py OUTDIR [--small]

Renders are kept in OUTDIR/cache, so a second build takes seconds.
"""

import argparse
import glob
import json
import os
import re
import subprocess
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import audio_fixtures as fx  # noqa: E402

RATE = 48000
START_FRACTION = 0.001     # a note starts at its first sample within 60 dB of its own peak
ATTACK_FRACTION = 0.00316  # and its attack is under way at its first sample within 50 dB of it
AUDIBLE_PEAK = 0.02        # the Level detector's default threshold, -34 dBFS
NEAR = 0.050               # seconds around a true start that belong to that note
GM_GAIN = 0.6
SEED = 7103
DRUMKITS = "/usr/share/hydrogen/data/drumkits"
KITS = ["ColomboAcousticDrumkit", "The Black Pearl 1.0", "ElectricEmpireKit", "Millo_MultiLayered3"]
# kicks, snares, hats and toms; Millo's kit names them bd_, sd_, hh_, ho_, ft_, t1_
DRUM_NAME = re.compile(r"kick|bassdrum|snare|hat|tom|^(bd|sd|hh|ho|ft|t\d)_", re.IGNORECASE)


def level(sound):
    return np.abs(sound).max(axis=1)


def note_start(sound, fraction=START_FRACTION):
    magnitude = level(sound)
    return int(np.argmax(magnitude >= fraction * magnitude.max()))


def _save_atomically(path, array):
    # an interrupted build must not leave a half-written render that later builds trust
    tmp = path + ".tmp.npy"
    np.save(tmp, array)
    os.replace(tmp, path)


class Mix:
    """Sounds summed at sample offsets, with the truth about each marked note."""

    def __init__(self, rate=RATE, channels=2):
        self.rate, self.channels = rate, channels
        self.placed, self.notes, self.tails = [], [], []

    def seconds(self, s):
        return int(round(s * self.rate))

    def add(self, sound, offset, marked=True):
        """Places sound[0] at `offset`; returns the sample where the sound's own start lands."""
        if sound.shape[1] != self.channels:
            raise ValueError("a %d-channel sound in a %d-channel mix" % (sound.shape[1], self.channels))
        if offset < 0:
            raise ValueError("negative offset")
        self.placed.append((offset, sound))
        onset = offset + note_start(sound)
        if marked:
            self.notes.append((onset, float(level(sound).max()), offset + note_start(sound, ATTACK_FRACTION)))
        return onset

    def end(self):
        return max(offset + len(sound) for offset, sound in self.placed)

    def write(self, outdir, name, length=None):
        samples = np.zeros((length or self.end() + self.seconds(0.5), self.channels))
        for offset, sound in self.placed:
            samples[offset:offset + len(sound)] += sound[:len(samples) - offset]
        # clipping would bend notes away from their isolated renders and make the truth wrong
        if np.abs(samples).max() >= 1.0:
            raise RuntimeError("%s clips (peak %.3f)" % (name, np.abs(samples).max()))
        fx.write_wav(os.path.join(outdir, name + ".wav"), self.rate, samples, width=3)
        notes = sorted(self.notes)
        truth = {"rate": self.rate,
                 "onsets": [onset for onset, _, _ in notes],
                 "attacks": [attack for _, _, attack in notes],
                 "peaks": [round(peak, 6) for _, peak, _ in notes],
                 "audible": [peak >= AUDIBLE_PEAK for _, peak, _ in notes],
                 "tails": [[int(a), int(b)] for a, b in sorted(self.tails) if b > a]}
        with open(os.path.join(outdir, name + ".truth.json"), "w") as f:
            json.dump(truth, f, indent=1)
        return truth, len(samples)


# ---- isolated sounds --------------------------------------------------------------------------

def gm_note(cache, program, key, velocity, duration, channel=0):
    """One General MIDI note rendered alone; sample 0 is its note-on. Cached by its parameters."""
    name = "gm-p%d-c%d-k%d-v%d-d%d-g%g-r%d.npy" % (program, channel, key, velocity,
                                                 round(duration * 1000), GM_GAIN, RATE)
    path = os.path.join(cache, name)
    if not os.path.exists(path):
        with tempfile.TemporaryDirectory(prefix="onset-corpus-") as tmp:
            midi, wav = os.path.join(tmp, "note.mid"), os.path.join(tmp, "note.wav")
            fx.write_midi(midi, [(0.0, duration, key, velocity)], program=program, channel=channel)
            fx.render_with_fluidsynth(midi, wav, rate=RATE, gain=GM_GAIN, sample_format="s24")
            _, samples = fx.read_wav(wav)
        sounding = np.nonzero(level(samples))[0]
        if len(sounding) == 0:
            raise RuntimeError("fluidsynth rendered silence for " + name)
        # 24-bit values are exact in float32; the silence after the release is dropped
        _save_atomically(path, samples[:sounding[-1] + 1].astype(np.float32))
    return np.load(path).astype(np.float64)


def kit_samples():
    found = {}
    for kit in KITS:
        files = sorted(f for f in glob.glob(os.path.join(DRUMKITS, kit, "*"))
                       if f.lower().endswith((".wav", ".flac")) and DRUM_NAME.search(os.path.basename(f)))
        if files:
            found[kit] = files
    if len(found) < 3:
        raise RuntimeError("hydrogen drum kits missing under %s (Debian package hydrogen-drumkits)" % DRUMKITS)
    return found


def kit_sample(cache, path):
    """A drum kit sample as 48 kHz stereo float; sox reads FLAC and resamples."""
    name = "kit-" + re.sub(r"[^A-Za-z0-9]+", "_", os.path.relpath(path, DRUMKITS)) + ".npy"
    cached = os.path.join(cache, name)
    if not os.path.exists(cached):
        with tempfile.TemporaryDirectory(prefix="onset-corpus-") as tmp:
            raw = os.path.join(tmp, "sample.f32")
            # -v 0.7: resampling overshoots full-scale hits, and sox would clip them
            subprocess.run(["sox", "-V1", "-v", "0.7", path, "-t", "raw", "-e", "floating-point", "-b", "32",
                            "-r", str(RATE), "-c", "2", raw], check=True, stdin=subprocess.DEVNULL)
            samples = np.fromfile(raw, dtype="<f4").reshape(-1, 2)
        if not np.any(samples):
            raise RuntimeError("silent drum sample " + path)
        _save_atomically(cached, samples)
    return np.load(cached).astype(np.float64)


def burst(rng, rate, channels, amplitude):
    """A tone or noise hit: linear attack of 0.5..5 ms, then an exponential fall of 60 dB in 20..400 ms."""
    attack, decay = rng.uniform(0.0005, 0.005), rng.uniform(0.02, 0.4)
    t = np.arange(int((attack + decay) * rate)) / rate
    envelope = np.where(t < attack, t / attack, np.exp(-6.9 * (t - attack) / decay))
    tone = np.sin(2 * np.pi * np.exp(rng.uniform(np.log(60), np.log(3000))) * t + rng.uniform(0, 2 * np.pi))
    noise = rng.standard_normal(len(t))
    blend = rng.choice([0.0, 0.5, 1.0])
    source = blend * tone + (1 - blend) * noise / 3
    sound = (envelope * source)[:, None] * rng.uniform(0.7, 1.0, channels)
    return sound * (amplitude / np.abs(sound).max())


def noise_tail(rng, rate, channels, peak, seconds):
    """Band-limited noise falling from about -30 dB to -60 dB of `peak`, fading in over 30 ms so it
    hides under the hit it follows: like a room's decay, it must never look like a new note."""
    n = int(seconds * rate)
    freqs = np.fft.rfftfreq(n, 1 / rate)
    centre = rng.uniform(200, 3000)
    shape = 1 / (1 + ((freqs - centre) / (0.5 * centre)) ** 2)
    noise = np.fft.irfft(np.fft.rfft(rng.standard_normal((n, channels)), axis=0) * shape[:, None], n, axis=0)
    noise /= noise.std()
    t = np.arange(n) / rate
    envelope = 10 ** (np.linspace(-30, -60, n) / 20) * np.minimum(1, t / 0.03)
    return noise * (envelope * peak / 3)[:, None]     # /3: the noise's peaks, not its RMS, meet the envelope


# ---- the files --------------------------------------------------------------------------------

def piano(rng, cache, count):
    mix, t = Mix(), 0.5
    for _ in range(count):
        note = gm_note(cache, 0, int(rng.integers(40, 91)), int(rng.integers(30, 128)),
                       float(rng.choice([0.2, 0.5, 1.0, 2.0])))
        mix.add(note, mix.seconds(t))
        t += rng.uniform(0.15, 1.5)     # often shorter than the note: the next one starts over it
    return mix


def legato_guitar(rng, cache, count):
    mix, t, key = Mix(), 0.5, 52
    gaps = np.round(rng.uniform(0.12, 0.5, count) * 100) / 100
    for i in range(count):
        key = int(np.clip(key + rng.integers(-5, 6), 40, 76))
        # held exactly until the next note-on, then released under it
        held = gaps[i] if i + 1 < count else 1.0
        mix.add(gm_note(cache, 24, key, int(rng.integers(50, 111)), held), mix.seconds(t))
        t += gaps[i]
    return mix


def marimba(rng, cache, count):
    mix, t, n = Mix(), 0.5, 0
    while n < count:
        kind = rng.choice(["single", "repeat", "roll"])
        key = int(rng.integers(48, 85))
        if kind == "single":
            notes, gap = [(key, int(rng.integers(40, 121)))], 0.0
        elif kind == "repeat":
            gap = rng.uniform(0.08, 0.2)
            notes = [(key, int(rng.integers(50, 121))) for _ in range(rng.integers(3, 7))]
        else:   # two bars alternating, swelling
            gap, other = rng.uniform(0.07, 0.12), key + int(rng.integers(3, 8))
            length = int(rng.integers(6, 11))
            swell = np.linspace(rng.integers(40, 70), rng.integers(90, 128), length).astype(int)
            notes = [(key if i % 2 == 0 else other, int(v)) for i, v in enumerate(swell)]
        for k, velocity in notes[:count - n]:
            mix.add(gm_note(cache, 12, k, velocity, 0.5), mix.seconds(t))
            t += gap
            n += 1
        t += rng.uniform(0.3, 1.0)
    return mix


def snare_rolls(rng, cache, count):
    mix, t, n = Mix(), 0.5, 0
    while n < count:
        kind = rng.choice(["single", "roll", "accents"])
        if kind == "single":
            hits = [(rng.uniform(0.15, 0.3), int(rng.integers(40, 128)))]
        elif kind == "roll":
            length = int(rng.integers(5, 11))
            ramp = np.linspace(rng.integers(40, 80), rng.integers(80, 128), length).astype(int)
            hits = [(rng.uniform(0.07, 0.11), int(v)) for v in ramp]
        else:   # loud first of each four, ghost notes between
            hits = [(rng.uniform(0.12, 0.16), int(rng.integers(115, 128) if i % 4 == 0 else rng.integers(40, 71)))
                    for i in range(8)]
        key = int(rng.choice([38, 40]))
        for gap, velocity in hits[:count - n]:
            mix.add(gm_note(cache, 0, key, velocity, 0.2, channel=9), mix.seconds(t))
            t += gap
            n += 1
    return mix


def hydrogen_kits(rng, cache, count):
    kits = kit_samples()
    names = sorted(kits)
    mix, t = Mix(), 0.5
    for _ in range(count):
        files = kits[names[rng.integers(len(names))]]
        sound = kit_sample(cache, files[rng.integers(len(files))]) * rng.uniform(0.2, 1.0)
        mix.add(sound, mix.seconds(t))
        t += rng.uniform(0.1, 0.8)
    return mix


def bursts(rng, count, rate=RATE, channels=2):
    """Hits, every third one followed by a long noisy tail that may hold no new start."""
    mix, t = Mix(rate, channels), 0.3
    for i in range(count):
        amplitude = np.exp(rng.uniform(np.log(0.05), np.log(0.9)))
        onset = mix.add(burst(rng, rate, channels, amplitude), mix.seconds(t))
        if i % 3 == 1:
            tail = noise_tail(rng, rate, channels, amplitude, rng.uniform(1.0, 3.0))
            mix.add(tail, onset, marked=False)
            mix.tails.append((onset + mix.seconds(NEAR), onset + len(tail)))
            t = (onset + len(tail)) / rate + rng.uniform(0.1, 0.5)
        else:
            t += rng.uniform(0.15, 1.0)
    return mix


def noisy_floor(rng, count):
    """Clear hits over white noise at -46 dBFS RMS on a DC offset of 0.01: nothing but the hits may start."""
    mix, t = Mix(), 0.5
    for _ in range(count):
        mix.add(burst(rng, RATE, 2, np.exp(rng.uniform(np.log(0.1), np.log(0.9)))), mix.seconds(t))
        t += rng.uniform(0.5, 1.2)
    length = mix.end() + mix.seconds(0.5)
    mix.add(10 ** (-46 / 20) * rng.standard_normal((length, 2)) + 0.01, 0, marked=False)
    near = mix.seconds(NEAR)
    edges = [0] + [x for onset, _, _ in sorted(mix.notes) for x in (onset - near, onset + near)] + [length]
    mix.tails = list(zip(edges[0::2], edges[1::2]))
    return mix, length


def fast_rolls(rng, cache, count):
    """Rolls and ruffs on snares and toms with strokes 30..60 ms apart, each stroke at least as loud
    as the one before; and flams, a grace stroke 10..25 ms before the main one: one note."""
    mix, t, n = Mix(), 0.5, 0
    while n < count:
        kind = rng.choice(["roll", "ruff", "flam"])
        key = int(rng.choice([38, 40, 45, 47]))
        if kind == "roll":
            length = int(rng.integers(4, 9))
            strokes = np.linspace(rng.integers(50, 90), rng.integers(90, 128), length).astype(int)
        elif kind == "ruff":    # soft strokes into an accent
            strokes = [int(rng.integers(60, 80))] * int(rng.integers(2, 4)) + [int(rng.integers(115, 128))]
        else:
            grace = gm_note(cache, 0, key, int(rng.integers(40, 70)), 0.2, channel=9)
            mix.add(grace, mix.seconds(t))
            main = gm_note(cache, 0, key, int(rng.integers(100, 128)), 0.2, channel=9)
            mix.add(main, mix.seconds(t + rng.uniform(0.010, 0.025)), marked=False)
            strokes, n = [], n + 1
        for velocity in strokes[:count - n]:
            mix.add(gm_note(cache, 0, key, int(velocity), 0.2, channel=9), mix.seconds(t))
            t += rng.uniform(0.030, 0.060)
            n += 1
        t += rng.uniform(0.4, 0.9)
    return mix


def start_level(rng, count):
    """Clear, separate hits whose peaks are just at the Level detector's threshold (-34..-31 dBFS)."""
    mix, t = Mix(), 0.5
    for _ in range(count):
        mix.add(burst(rng, RATE, 2, AUDIBLE_PEAK * 10 ** (rng.uniform(0.1, 3.0) / 20)), mix.seconds(t))
        t += rng.uniform(0.5, 1.0)
    return mix


FILES = ["piano", "legato_guitar", "marimba", "snare_rolls", "hydrogen_kits",
         "bursts_tails", "bursts_44k", "bursts_96k", "noisy_floor", "fast_rolls", "start_level"]


def build(outdir, small=False, names=FILES, log=print):
    """Writes the chosen files into outdir; returns {name: truth}."""
    cache = os.path.join(outdir, "cache")
    os.makedirs(cache, exist_ok=True)

    def n(full):
        return max(3, full // 3) if small else full

    makers = {
        "piano": lambda rng: piano(rng, cache, n(40)),
        "legato_guitar": lambda rng: legato_guitar(rng, cache, n(36)),
        "marimba": lambda rng: marimba(rng, cache, n(40)),
        "snare_rolls": lambda rng: snare_rolls(rng, cache, n(50)),
        "hydrogen_kits": lambda rng: hydrogen_kits(rng, cache, n(60)),
        "bursts_tails": lambda rng: bursts(rng, n(30)),
        "bursts_44k": lambda rng: bursts(rng, n(9), rate=44100),
        "bursts_96k": lambda rng: bursts(rng, n(9), rate=96000, channels=1),
        "noisy_floor": lambda rng: noisy_floor(rng, n(20)),
        "fast_rolls": lambda rng: fast_rolls(rng, cache, n(60)),
        "start_level": lambda rng: start_level(rng, n(20)),
    }
    written = {}
    for name in names:
        # one generator per file: a small build is the start of the full one and shares its renders
        made = makers[name](np.random.default_rng([SEED, FILES.index(name)]))
        mix, length = made if isinstance(made, tuple) else (made, None)
        truth, frames = mix.write(outdir, name, length)
        written[name] = truth
        quiet = [round(p, 4) for p, a in zip(truth["peaks"], truth["audible"]) if not a]
        log("%-14s %5.1f s  %2d notes, %2d below %.2f %s" % (name, frames / mix.rate, len(truth["onsets"]),
                                                         len(quiet), AUDIBLE_PEAK, quiet if quiet else ""))
    return written


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("outdir")
    parser.add_argument("--small", action="store_true", help="about a third as long, for CI")
    args = parser.parse_args()
    build(args.outdir, small=args.small)


if __name__ == "__main__":
    main()
