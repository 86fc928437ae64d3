"""corvel-sample with real instruments: fluidsynth's General MIDI piano and organ render plan.mid as
a hardware synth would be recorded, `play` hosts synthv1 and avldrums, and the instrument made of
the piano is played back in a real SFZ player (liquidsfz) against the piano itself.

Environment: CORVEL_SAMPLE (the program), CORVEL_CRASHING_VST3 (a bundle that aborts when loaded),
CORVEL_SFZ_KIT_WORK (where ../shared/sfz-kit is built), CORVEL_SAMPLE_KEEP=1 keeps the files."""

import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import audio_fixtures as fx  # noqa: E402

SAMPLE = os.environ.get("CORVEL_SAMPLE", "")
CRASHING_VST3 = os.environ.get("CORVEL_CRASHING_VST3", "")
SFZ_KIT = os.path.join(os.path.dirname(__file__), "..", "..", "..", "shared", "sfz-kit")
SFZ_KIT_WORK = os.environ.get("CORVEL_SFZ_KIT_WORK", "")
MISSING_KITS = []   # a check that could not run for want of its kit: the run reports itself skipped
RATE = 48000
PRE_MARGIN = 0.005
SYNTHV1 = "http://synthv1.sourceforge.net/lv2"
AVLDRUMS = "http://gareus.org/oss/lv2/avldrums#BlackPearl"

# The piano: keys C3..C6 every 3 semitones, four velocity layers, one take each.
PIANO_PLAN = ["--low", "C3", "--high", "C6", "--step", "3", "--velocities", "32,64,96,127", "--round-robins", "1",
              "--hold", "1.5", "--max-tail", "2.5", "--gap", "0.2", "--program", "1"]


def sample(*args, check=True, timeout=600):
    result = subprocess.run([SAMPLE, *args], capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=timeout)
    if check and result.returncode != 0:
        raise AssertionError("corvel-sample %s failed (%d): %s%s" % (" ".join(args), result.returncode, result.stdout, result.stderr))
    return result


def kill_after_takes(args, out, takes):
    """Runs corvel-sample and kills it (SIGKILL, as a crash or a power cut) once its journal holds
    that many takes; returns how many whole takes the journal holds then."""
    journal = os.path.join(out, "journal.jsonl")
    process = subprocess.Popen([SAMPLE, *args], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL,
                               start_new_session=True)
    try:
        deadline = time.monotonic() + 600
        while time.monotonic() < deadline and process.poll() is None:
            if os.path.exists(journal):
                with open(journal, "rb") as f:
                    if f.read().count(b"\n") >= takes + 1:   # the journal's header line, then one line a take
                        break
            time.sleep(0.001)
        if process.poll() is not None:
            raise AssertionError("corvel-sample ended (%s) before it could be killed after %d takes" % (process.returncode, takes))
        os.killpg(process.pid, signal.SIGKILL)
        process.wait(30)
    finally:
        if process.poll() is None:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait(30)
    with open(journal, "rb") as f:
        return sum(1 for line in f.read().split(b"\n")[1:] if line.endswith(b"}"))


def aubio_pitch(samples, rate, folder, name):
    """Median pitch (MIDI, fractional) of a sound by aubio's YIN-FFT, over its confident frames."""
    path = os.path.join(folder, name + ".wav")
    fx.write_wav(path, rate, samples / max(1e-9, np.max(np.abs(samples))) * 0.5, width=3)
    out = subprocess.run(["aubiopitch", "-i", path, "-p", "yinfft", "-u", "midi", "-l", "0.85", "-s", "-60"],
                         capture_output=True, text=True, check=True).stdout
    values = [float(line.split()[1]) for line in out.splitlines() if len(line.split()) == 2 and float(line.split()[1]) > 0]
    return float(np.median(values)) if values else None


def onset(samples, fraction=0.01):
    level = np.max(np.abs(samples), axis=1)
    return int(np.argmax(level >= fraction * np.max(level)))


def load_json(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def sfz_regions(path):
    """(lokey, hikey, lovel, hivel, seq_length, seq_position, keycenter) for every region of a Corvel SFZ."""
    regions, group = [], {}
    with open(path, encoding="utf-8") as f:
        lines = f.readlines()
    for line in lines:
        opcodes = dict(re.findall(r"(\w+)=(\S+)", line))
        if line.startswith("<group>"):
            group = opcodes
        elif line.startswith("<region>"):
            merged = {**group, **opcodes}
            regions.append(tuple(int(merged.get(k, d)) for k, d in (("lokey", 0), ("hikey", 127), ("lovel", 1), ("hivel", 127),
                                                                    ("seq_length", 1), ("seq_position", 1), ("pitch_keycenter", 60))))
    return regions


class Workspace(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="corvel-sample-")

    def tearDown(self):
        if os.environ.get("CORVEL_SAMPLE_KEEP"):
            print("kept", self.dir)
        else:
            shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def plan(self, name, *options):
        sample("plan", "--out", self.path(name + ".json"), "--midi", self.path(name + ".mid"), *options)
        return self.path(name + ".json"), self.path(name + ".mid")

    def check_takes(self, out, plan_file, pitched=True, attack_varies=False):
        """What every instrument's takes must be: one per planned take, 24-bit, each onset at the
        pre-margin, unclipped, faded to silence at the end; and an SFZ that maps every key and velocity once.
        attack_varies: the instrument starts soft notes later (fluidsynth's organ does), so only its
        takes at the calibration's velocity must start exactly at the pre-margin, and none earlier."""
        plan = load_json(plan_file)
        report = load_json(os.path.join(out, "report.json"))
        self.assertEqual(len(report["takes"]), len(plan["takes"]))
        self.assertEqual(len(plan["takes"]), len(range(plan["low"], plan["high"] + 1, plan["step"]))
                         * len(plan["velocities"]) * plan["roundRobins"])
        for take in report["takes"]:
            path = os.path.join(out, take["file"])
            self.assertEqual(fx.wav_sample_width(path), 3, take["file"])
            rate, audio = fx.read_wav(path)
            self.assertEqual(rate, RATE)
            # The take starts the pre-margin before its note leaves the silence (-80 dB of its peak).
            if attack_varies and take["velocity"] != 127:
                self.assertGreater(onset(audio, 1e-4) / rate, PRE_MARGIN - 0.001, take["file"])
            else:
                self.assertAlmostEqual(onset(audio, 1e-4) / rate, PRE_MARGIN, delta=0.001, msg=take["file"])
            self.assertNotIn("clipped", take["flags"], take["file"])
            self.assertNotIn("silent", take["flags"], take["file"])
            self.assertLess(np.max(np.abs(audio[-1])), 1e-4, take["file"])
            self.assertEqual(take["cents"] is not None, pitched, take["file"])

        name = report["name"]
        regions = sfz_regions(os.path.join(out, name + ".sfz"))
        # Pitched: every key plays, transposed from the nearest sampled one. Unpitched (drums):
        # each sampled key plays on itself alone, untransposed, and no other key plays.
        sampled = set(range(plan["low"], plan["high"] + 1, plan["step"]))
        for key in range(128):
            for velocity in range(1, 128):
                playing = [r for r in regions if r[0] <= key <= r[1] and r[2] <= velocity <= r[3]]
                if not pitched and key not in sampled:
                    self.assertFalse(playing, "key %d velocity %d plays a drum that is not on it" % (key, velocity))
                    continue
                positions = sorted(r[5] for r in playing)
                self.assertTrue(playing, "key %d velocity %d plays nothing" % (key, velocity))
                self.assertEqual(positions, list(range(1, playing[0][4] + 1)), "key %d velocity %d" % (key, velocity))
                if not pitched:
                    self.assertEqual({(r[0], r[1], r[6]) for r in playing}, {(key, key, key)}, "key %d" % key)
        return plan, report


class FromARecording(Workspace):
    """A hardware synth, played from a sequencer and recorded: fluidsynth renders plan.mid."""

    def record(self, midi, name):
        wav = self.path(name + ".wav")
        fx.render_with_fluidsynth(midi, wav, rate=RATE, gain=0.4, sample_format="s24")
        return wav

    def test_piano_takes_levels_pitch_and_repeatability(self):
        plan_file, midi = self.plan("piano", *PIANO_PLAN)
        recording = self.record(midi, "piano")
        first = sample("slice", plan_file, recording, "--out", self.path("a"), "--name", "Piano", "--json")
        report = json.loads(first.stdout)
        plan, _ = self.check_takes(self.path("a"), plan_file)
        self.assertLess(report["latencySpreadMs"], 1.0)

        # Velocity-sensitive: at every key the peak rises with velocity.
        for key in range(plan["low"], plan["high"] + 1, plan["step"]):
            peaks = [t["peakDb"] for t in report["takes"] if t["key"] == key]
            self.assertEqual(peaks, sorted(peaks), "key %d: %s" % (key, peaks))
            self.assertGreater(peaks[-1] - peaks[0], 6.0)

        # The pitch of each take is the pitch of the same note rendered on its own, by the same estimator.
        differences = []
        for take in report["takes"][::4]:
            alone = self.path("alone.mid")
            fx.write_midi(alone, [(0.5, 1.5, take["key"], take["velocity"])], program=0)
            rate, direct = fx.read_wav(self.record(alone, "alone"))
            start = onset(direct)
            _, cut = fx.read_wav(self.path("a", take["file"]))
            a = aubio_pitch(direct[start:start + rate], rate, self.dir, "direct")
            b = aubio_pitch(cut[:rate], rate, self.dir, "take")
            self.assertIsNotNone(a)
            self.assertIsNotNone(b)
            differences.append(abs(a - b) * 100.0)
        print("piano: pitch of takes against the same notes rendered alone: largest difference %.2f cents" % max(differences))
        self.assertLess(max(differences), 10.0)

        # Two runs give identical files; so does a run killed half-way and resumed.
        sample("slice", plan_file, recording, "--out", self.path("b"), "--name", "Piano")
        done = kill_after_takes(["slice", plan_file, recording, "--out", self.path("c"), "--name", "Piano"], self.path("c"), 20)
        self.assertFalse(os.path.exists(self.path("c", "Piano.sfz")))
        resumed = sample("slice", plan_file, recording, "--out", self.path("c"), "--name", "Piano", "--resume")
        self.assertIn("%d from the stopped run" % done, resumed.stdout)
        for other in ("b", "c"):
            self.assertEqual(self.folder_contents("a"), self.folder_contents(other), other)

        self.fidelity(plan, report)

    def test_organ(self):
        plan_file, midi = self.plan("organ", "--low", "C3", "--high", "C5", "--step", "6", "--velocities", "2", "--round-robins", "2",
                                    "--hold", "1", "--max-tail", "1.5", "--program", "17")
        sample("slice", plan_file, self.record(midi, "organ"), "--out", self.path("out"), "--name", "Organ")
        _, report = self.check_takes(self.path("out"), plan_file, attack_varies=True)
        for take in report["takes"]:
            self.assertLess(abs(take["cents"]), 50.0, take["file"])   # in tune, if octaves below (its 16' stop)
            self.assertGreater(take["length"], 1.0, take["file"])   # held to the note-off, then released

    def folder_contents(self, name):
        contents = {}
        for root, _, files in os.walk(self.path(name)):
            for f in files:
                with open(os.path.join(root, f), "rb") as data:
                    contents[os.path.relpath(os.path.join(root, f), self.path(name))] = data.read()
        return contents

    # -- the real test of an instrument ------------------------------------------------------
    def fidelity(self, plan, report):
        renderer = build_sfzrender()
        if renderer is None:
            MISSING_KITS.append("the SFZ kit (../shared/sfz-kit, CORVEL_SFZ_KIT_WORK) is not available")
            self.skipTest(MISSING_KITS[-1])

        # A melody on keys between the sampled ones, at velocities between the layers.
        sampled = list(range(plan["low"], plan["high"] + 1, plan["step"]))
        keys = [k + 1 for k in sampled[:-1]] + [k + 2 for k in sampled[:-1]]
        velocities = [20, 48, 80, 112, 40, 72, 100, 120]
        notes = [(1.0 + 2.0 * i, 1.0, key, velocities[i % len(velocities)]) for i, key in enumerate(keys)]

        midi = self.path("melody.mid")
        fx.write_midi(midi, notes, program=0)
        _, original = fx.read_wav(self.record(midi, "melody-original"))

        events = self.path("melody.txt")
        with open(events, "w") as f:
            for start, length, key, velocity in notes:
                f.write("%.3f note-on %d %d\n%.3f note-off %d\n" % (start, key, velocity, start + length, key))
        copy = self.path("melody-corvel.wav")
        subprocess.run([renderer, self.path("a", "Piano.sfz"), events, copy, "--rate", str(RATE), "--format", "24", "--strict", "--quiet"],
                       check=True, timeout=300)
        _, played = fx.read_wav(copy)

        level_differences, band_differences = [], []
        for start, _, key, velocity in notes:
            a, b = window(original, start), window(played, start)
            level_differences.append(db(rms(b)) - db(rms(a)))
            band_differences.append(np.median(np.abs(third_octaves(b) - third_octaves(a))))
        level_errors = np.array(level_differences) - np.median(level_differences)   # the overall gain removed
        print("piano in liquidsfz against the piano, %d notes between the sampled keys and layers:" % len(notes))
        for (start, _, key, velocity), error, bands in zip(notes, level_errors, band_differences):
            print("  key %3d velocity %3d: level %+.2f dB, 1/3-octave bands %.2f dB (median difference)" % (key, velocity, error, bands))
        print("  median level error %.2f dB (largest %.2f dB); median band difference %.2f dB"
              % (np.median(np.abs(level_errors)), np.max(np.abs(level_errors)), np.median(band_differences)))
        self.assertLessEqual(np.median(np.abs(level_errors)), 0.5)


def window(audio, start, length=0.5):
    a = int(start * RATE)
    return audio[a:a + int(length * RATE)].mean(axis=1)


def rms(x):
    return float(np.sqrt(np.mean(x * x)))


def db(x):
    return 20.0 * np.log10(max(x, 1e-12))


def third_octaves(x):
    """Levels of the 1/3-octave bands from 50 Hz to 12.5 kHz, relative to the whole, in dB."""
    spectrum = np.abs(np.fft.rfft(x * np.hanning(len(x)))) ** 2
    frequencies = np.fft.rfftfreq(len(x), 1.0 / RATE)
    centres = 1000.0 * 2.0 ** (np.arange(-13, 12) / 3.0)
    bands = np.array([spectrum[(frequencies >= c * 2 ** (-1 / 6)) & (frequencies < c * 2 ** (1 / 6))].sum() for c in centres])
    return 10.0 * np.log10(np.maximum(bands / bands.sum(), 1e-9))


def build_sfzrender():
    renderer = os.path.join(SFZ_KIT_WORK, "bin", "sfzrender")
    if os.path.exists(renderer):
        return renderer
    if not SFZ_KIT_WORK or not os.path.exists(os.path.join(SFZ_KIT, "build.sh")):
        return None
    subprocess.run(["bash", os.path.join(SFZ_KIT, "build.sh"), SFZ_KIT_WORK], check=True, stdout=subprocess.DEVNULL,
                   stdin=subprocess.DEVNULL, timeout=900)
    return renderer


class FromAPlugin(Workspace):
    """`play`: the plan played into a hosted instrument plug-in offline, then sliced."""

    def test_synthv1(self):
        plan_file, _ = self.plan("synth", "--low", "C3", "--high", "C5", "--step", "6", "--velocities", "40,100", "--hold", "0.8",
                                 "--max-tail", "1.5")
        sample("play", SYNTHV1, plan_file, "--out", self.path("out"), "--name", "Synth")
        _, report = self.check_takes(self.path("out"), plan_file)
        for soft, loud in zip(report["takes"][0::4], report["takes"][2::4]):
            self.assertLess(soft["peakDb"], loud["peakDb"])
        self.assertFalse(os.path.exists(self.path("out", "recording.wav")))   # not kept unless asked

    def test_avldrums_unpitched_and_repeatable(self):
        plan_file, _ = self.plan("drums", "--low", "36", "--high", "38", "--step", "1", "--velocities", "2", "--hold", "0.3",
                                 "--max-tail", "2")
        sample("play", AVLDRUMS, plan_file, "--out", self.path("a"), "--name", "Drums")
        self.check_takes(self.path("a"), plan_file, pitched=False)
        with open(self.path("a", "Drums.sfz"), encoding="utf-8") as f:
            self.assertIn("loop_mode=one_shot", f.read())

        # Killed after the plug-in played and a few takes were cut; resumed without playing again.
        kill_after_takes(["play", AVLDRUMS, plan_file, "--out", self.path("b"), "--name", "Drums"], self.path("b"), 5)
        self.assertTrue(os.path.exists(self.path("b", "recording.wav")))
        sample("play", AVLDRUMS, plan_file, "--out", self.path("b"), "--name", "Drums", "--resume")
        for name in ("Drums.sfz", "journal.jsonl", "report.json", "samples/Drums_037_C#2_v127_rr2.wav"):
            with open(self.path("a", name), "rb") as a, open(self.path("b", name), "rb") as b:
                self.assertEqual(a.read(), b.read(), name)

    def test_what_cannot_make_an_instrument_says_why(self):
        plan_file, _ = self.plan("p", "--low", "C4", "--high", "C4", "--velocities", "1", "--round-robins", "1", "--hold", "0.2",
                                 "--max-tail", "0.5")
        cases = [
            ("urn:corvel:no-such-plugin", "cannot be loaded"),
            ("urn:ardour:a-comp", "made no sound"),          # an effect: no notes, no sound
            (CRASHING_VST3, "crashed while loading"),
        ]
        for plugin, message in cases:
            out = self.path("out-" + str(len(message)))
            result = sample("play", plugin, plan_file, "--out", out, "--name", "X", check=False, timeout=120)
            self.assertEqual(result.returncode, 1, plugin)
            self.assertIn(message, result.stderr, plugin)
            self.assertFalse(os.path.exists(os.path.join(out, "X.sfz")), plugin)


class Plans(Workspace):
    def test_dry_run_estimates_and_writes_nothing(self):
        result = sample("plan", "--dry-run", "--json", "--out", self.path("p.json"), "--midi", self.path("p.mid"))
        figures = json.loads(result.stdout)
        self.assertEqual(figures["takes"], 21 * 6 * 2)
        self.assertGreater(figures["seconds"], 252 * 11.3)
        self.assertEqual(figures["recordingBytes"], int(np.ceil(figures["seconds"] * RATE)) * 6)
        self.assertEqual(os.listdir(self.dir), [])

    def test_bad_options(self):
        for args in (["--low", "C9", "--high", "C2"], ["--low", "X4"], ["--velocities", "80,40"], ["--velocities", "0"],
                     ["--step", "0"], ["--channel", "17"], ["--curve", "cubic"]):
            result = sample("plan", "--dry-run", *args, check=False)
            self.assertEqual(result.returncode, 2, args)
            self.assertTrue(result.stderr.strip(), args)
        self.assertIn("MIDI note 60 is C4", sample("plan", "--help").stdout)

    def test_messages_say_the_allowed_range_in_words(self):
        cases = [(["--hold", "0"], "--hold: must be more than 0 s (not 0)"),
                 (["--max-tail", "0"], "--max-tail: must be more than 0 s (not 0)"),
                 (["--gap", "-1"], "--gap: must be 0 s or more (not -1)"),
                 (["--hold", "soon"], "--hold: 'soon' is not a number of seconds")]
        for args, said in cases:
            with self.subTest(args=args):
                result = sample("plan", "--dry-run", *args, check=False)
                self.assertEqual(result.returncode, 2)
                self.assertIn(said, result.stderr)
                self.assertNotIn("179769", result.stderr)

    def test_a_recording_that_may_not_be_read_says_so(self):
        plan = self.path("plan.json")
        sample("plan", "--out", plan, "--midi", self.path("plan.mid"), "--low", "C4", "--high", "C4", "--velocities", "1")
        recording = self.path("locked.wav")
        fx.write_wav(recording, RATE, np.zeros((RATE, 1)))
        os.chmod(recording, 0)
        os.chmod(self.dir, 0o777)
        user = {"user": 65534, "group": 65534} if os.geteuid() == 0 else {}
        result = subprocess.run([SAMPLE, "slice", plan, recording, "--out", self.path("out")], capture_output=True, text=True,
                                stdin=subprocess.DEVNULL, timeout=120, **user)
        self.assertEqual(result.returncode, 1)
        self.assertIn("locked.wav: permission denied", result.stderr)


if __name__ == "__main__":
    if not SAMPLE:
        sys.exit("CORVEL_SAMPLE is not set")
    result = unittest.main(verbosity=2, exit=False).result
    if not result.wasSuccessful():
        sys.exit(1)
    if MISSING_KITS:
        print("test_corvel_sample.py: skipped in part: " + "; ".join(sorted(set(MISSING_KITS))), file=sys.stderr)
        sys.exit(77)

