"""Instruments corvel-sample makes, played as musicians play them, in a real SFZ player
(liquidsfz, built from ../shared/sfz-kit) against the original: sustained notes held for 10 s
loop without a click and in tune and keep the original's level and colour; notes let go after a
second die away as the original's do; short notes on drums and mallets ring out; a kit plays each
drum on its own key. The originals: fluidsynth's General MIDI organ, strings, pad, piano and
marimba rendering plan.mid as a recorded hardware synth would, synthv1 and avldrums hosted by
`play`. Figures for each note are printed.

Environment: as test_corvel_sample.py (CORVEL_SAMPLE, CORVEL_SFZ_KIT_WORK, CORVEL_SAMPLE_KEEP)."""

import os
import subprocess
import sys
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import audio_fixtures as fx  # noqa: E402
import loop_check  # noqa: E402
import test_corvel_sample as base  # noqa: E402

RATE = base.RATE
KEYS = [48, 60, 72]
VELOCITIES = [64, 110]
HELD = 10.0


def db(x):
    return 20.0 * np.log10(max(x, 1e-12))


def levels(mono, start, end, step):
    return np.array([db(np.sqrt(np.mean(mono[int(t * RATE):int((t + step) * RATE)] ** 2))) for t in np.arange(start, end - 1e-9, step)])


def tail(mono, note_off):
    """The level of the 300 ms after a note-off against the 100 ms before it, in dB."""
    before = np.mean(mono[int((note_off - 0.1) * RATE):int(note_off * RATE)] ** 2)
    after = np.mean(mono[int(note_off * RATE):int((note_off + 0.3) * RATE)] ** 2)
    return 10.0 * np.log10(max(after, 1e-24) / max(before, 1e-24))


def band_difference(original, copy):
    """The median difference of the 1/3-octave bands that carry the sound (within 30 dB of the
    original's loudest): below the note's fundamental there is only leakage to compare."""
    a, b = base.third_octaves(original), base.third_octaves(copy)
    carrying = a >= a.max() - 30.0
    return float(np.median(np.abs(b[carrying] - a[carrying])))


def write_events(path, notes):
    with open(path, "w") as f:
        for start, length, key, velocity in notes:
            f.write("%.3f note-on %d %d\n%.3f note-off %d\n" % (start, key, velocity, start + length, key))


class Instruments(base.Workspace):
    def setUp(self):
        super().setUp()
        self.renderer = base.build_sfzrender()
        if self.renderer is None:
            base.MISSING_KITS.append("the SFZ kit (../shared/sfz-kit, CORVEL_SFZ_KIT_WORK) is not available")
            self.skipTest(base.MISSING_KITS[-1])

    def sample_fluidsynth(self, name, program, hold, low="C3", high="C5", step="12", velocities="64,110", plan_options=()):
        plan_file, midi = self.plan(name, "--low", low, "--high", high, "--step", step, "--velocities", velocities,
                                    "--round-robins", "1", "--hold", str(hold), "--max-tail", "3", "--gap", "0.2",
                                    "--program", str(program + 1), *plan_options)
        recording = self.path(name + "-recording.wav")
        fx.render_with_fluidsynth(midi, recording, rate=RATE, gain=0.4, sample_format="s24")
        out = self.path(name)
        base.sample("slice", plan_file, recording, "--out", out, "--name", name)
        return out

    def original(self, name, program, notes):
        midi = self.path(name + "-notes.mid")
        fx.write_midi(midi, notes, program=program)
        wav = self.path(name + "-original.wav")
        fx.render_with_fluidsynth(midi, wav, rate=RATE, gain=0.4, sample_format="s24")
        return fx.read_wav(wav)[1].mean(axis=1)

    def played(self, out, name, notes, tag=""):
        events = self.path(name + tag + "-events.txt")
        write_events(events, notes)
        wav = self.path(name + tag + "-played.wav")
        subprocess.run([self.renderer, os.path.join(out, name + ".sfz"), events, wav, "--rate", str(RATE), "--format", "24",
                        "--strict", "--quiet"], check=True, timeout=300)
        return fx.read_wav(wav)[1].mean(axis=1)

    def check_loops(self, out, name, least_length=0.5):
        """Every take loops, without a click, in tune, at least least_length seconds long;
        the SFZ, the WAV smpl chunk and the report agree. Returns the worst pitch error."""
        report = base.load_json(os.path.join(out, "report.json"))
        loops = loop_check.sfz_loops(os.path.join(out, name + ".sfz"))
        worst = 0.0
        for take in report["takes"]:
            with self.subTest(take=take["file"]):
                self.assertIn("loop", take, take.get("noLoop"))
                start, end = loops[take["file"]]
                self.assertEqual((start, end), (take["loop"]["start"], take["loop"]["end"]))
                _, audio = fx.read_wav(os.path.join(out, take["file"]))
                self.assertFalse(loop_check.clicks(audio, start, end))
                frequency = 440.0 * 2 ** ((take["key"] - 69 + (take["cents"] or 0.0) / 100.0) / 12.0 + take["octaves"])
                cents = loop_check.cents_from_whole_periods(audio, start, end, RATE, frequency)
                self.assertLessEqual(abs(cents), loop_check.MOST_CENTS)
                self.assertGreaterEqual((end - start + 1) / RATE, least_length)
                worst = max(worst, abs(cents))
        return worst

    def check_held_and_released(self, out, name, program):
        """Each sampled key held 10 s, then let go after 1 s at each recorded velocity, in
        liquidsfz and in the original."""
        held = [(1.0 + 13.0 * i, HELD, key, 100) for i, key in enumerate(KEYS)]
        released = [(1.0 + 13.0 * len(KEYS) + 3.0 * i, 1.0, key, velocity)
                    for i, (key, velocity) in enumerate((k, v) for k in KEYS for v in VELOCITIES)]
        original = self.original(name, program, held + released)
        copy = self.played(out, name, held + released)

        # The players' levels differ by a constant (liquidsfz's pan law, velocity curves): taken
        # from the first second of each held note, where both play the recording itself.
        gain = np.median([np.median(levels(copy, s, s + 1.0, 0.25) - levels(original, s, s + 1.0, 0.25)) for s, *_ in held])
        for start, length, key, _ in held:
            errors = levels(copy, start, start + length, 0.25) - gain - levels(original, start, start + length, 0.25)
            a = original[int((start + 3.0) * RATE):int((start + length) * RATE)]
            b = copy[int((start + 3.0) * RATE):int((start + length) * RATE)]
            bands = band_difference(a, b)
            print("%s key %d held %.0f s: median level error %.2f dB, quietest quarter second %.1f dB under, "
                  "1/3-octave bands %.2f dB" % (name, key, length, np.median(np.abs(errors)), max(0.0, -errors.min()), bands))
            with self.subTest(held=key):
                self.assertLessEqual(np.median(np.abs(errors)), 1.0)
                self.assertLess(-errors.min(), 10.0)
                self.assertLessEqual(bands, 1.5)

        worst = []
        for start, length, key, velocity in released:
            difference = abs(tail(copy, start + length) - tail(original, start + length))
            worst.append(difference)
            print("%s key %d velocity %d let go after 1 s: tail within %.2f dB of the original's over 300 ms"
                  % (name, key, velocity, difference))
        return worst


class Sustained(Instruments):
    """Sustained sounds loop and hold as the original does; let go, they die away as it does."""

    def test_organ_strings_and_pad(self):
        # (name, General MIDI program): held 6 s, as their levels drift for their first seconds
        # and a loop should settle where the original's note does.
        for name, program, hold in (("Organ", 16, 6.0), ("Strings", 48, 6.0), ("Pad", 89, 6.0)):
            with self.subTest(instrument=name):
                out = self.sample_fluidsynth(name, program, hold)
                worst_cents = self.check_loops(out, name)
                print("%s: every take looped, no click, pitch within %.3f cents" % (name, worst_cents))
                releases = self.check_held_and_released(out, name, program)
                # Strings and pads let go after one second are still in their slow attack, which
                # the recording goes on with under the player's fade, and the organ's release
                # depends on the velocity: the median note is held to the target.
                self.assertLessEqual(np.median(releases), 2.0)

    def test_synthv1_sustained_patch(self):
        plan_file, _ = self.plan("synth", "--low", "C3", "--high", "C5", "--step", "12", "--velocities", "100,127",
                                 "--round-robins", "1", "--hold", "2", "--max-tail", "1.5")
        base.sample("play", base.SYNTHV1, plan_file, "--out", self.path("synth"), "--name", "Synth")
        worst = self.check_loops(self.path("synth"), "Synth", least_length=0.5)
        print("synthv1: every take looped, no click, pitch within %.3f cents" % worst)

    def test_loops_off_and_a_crossfade_of_choice(self):
        plan_file, midi = self.plan("o", "--low", "C4", "--high", "C4", "--velocities", "100,127", "--round-robins", "1",
                                    "--hold", "2", "--max-tail", "1", "--program", "17")
        recording = self.path("o.wav")
        fx.render_with_fluidsynth(midi, recording, rate=RATE, gain=0.4, sample_format="s24")
        base.sample("slice", plan_file, recording, "--out", self.path("off"), "--name", "O", "--loop", "off")
        with open(self.path("off", "O.sfz"), encoding="utf-8") as f:
            self.assertNotIn("loop_continuous", f.read())
        base.sample("slice", plan_file, recording, "--out", self.path("on"), "--name", "O", "--crossfade", "5")
        # 5 ms where the loop points match; a sound that never quite repeats is blended over 200 ms.
        for take in base.load_json(self.path("on", "report.json"))["takes"]:
            self.assertIn(take["loop"]["crossfade"], (240, 9600), take["file"])


class ReleaseSamples(Instruments):
    """--release-samples: each note's release recorded as a sample of its own, played at note-off,
    quieter the longer the note was held (rt_decay, measured from a second, longer hold)."""

    def test_piano_and_organ_releases_play_at_note_off(self):
        for name, program in (("Piano", 0), ("Organ", 16)):
            with self.subTest(instrument=name):
                out = self.sample_fluidsynth(name, program, 1.5, plan_options=("--release-samples",))
                report = base.load_json(os.path.join(out, "report.json"))
                with open(os.path.join(out, name + ".sfz"), encoding="utf-8") as f:
                    sfz = f.read()
                self.assertEqual(sfz.count("trigger=release"), len(report["takes"]))
                decays = [take["releaseDecay"] for take in report["takes"]]
                print("%s: release decay %s dB/s" % (name, ", ".join("%.1f" % d for d in decays)))
                if name == "Piano":
                    self.assertTrue(all(d > 1.0 for d in decays), decays)   # a piano's release is quieter the longer it was held
                for take in report["takes"]:
                    self.assertTrue(os.path.exists(os.path.join(out, take["releaseFile"])), take["releaseFile"])

                # Let go sooner than recorded, the release plays louder by its decay. A release
                # sample joins a note at another moment of its beating or decay than the one it
                # was recorded at, so it follows the original less closely than the player's own
                # fade does (printed); what is held here is that it plays, once, at its level.
                notes = [(1.0 + 5.0 * i, 1.0, key, velocity) for i, (key, velocity) in enumerate((k, v) for k in KEYS for v in VELOCITIES)]
                original, copy = self.original(name, program, notes), self.played(out, name, notes)
                differences = []
                for start, length, key, velocity in notes:
                    differences.append(abs(tail(copy, start + length) - tail(original, start + length)))
                    print("%s key %d velocity %d let go after 1 s, from its release sample: tail within %.2f dB of the original's"
                          " over 300 ms" % (name, key, velocity, differences[-1]))
                self.assertLessEqual(np.median(differences), 6.0)


class Decaying(Instruments):
    """What note-off does is measured: a piano stops when let go, a marimba and drums ring out."""

    def test_piano_stops_as_the_original_when_let_go(self):
        # Sampled with notes held longer than they are here: a note let go after its recording's
        # own note-off plays that release and the player's fade on top of it.
        out = self.sample_fluidsynth("Piano", 0, 1.5)
        report = base.load_json(os.path.join(out, "report.json"))
        self.assertTrue(all(take.get("noteOff") == "ends" for take in report["takes"]), report["takes"])
        self.assertFalse(any("loop" in take for take in report["takes"]))   # a piano's sustain decays
        notes = [(1.0 + 3.0 * i, 1.0, key, velocity) for i, (key, velocity) in enumerate((k, v) for k in KEYS for v in VELOCITIES)]
        original, copy = self.original("piano", 0, notes), self.played(out, "Piano", notes)
        for start, length, key, velocity in notes:
            difference = abs(tail(copy, start + length) - tail(original, start + length))
            print("piano key %d velocity %d let go after 1 s: tail within %.2f dB of the original's over 300 ms" % (key, velocity, difference))
            self.assertLessEqual(difference, 2.0)

    def test_a_marimba_follows_what_its_note_off_does(self):
        # This sound font's marimba fades faster once let go (a release of about 2 s over its own
        # ring): measured, the copy does the same.
        out = self.sample_fluidsynth("Marimba", 12, 0.5, velocities="100,127")
        with open(os.path.join(out, "Marimba.sfz"), encoding="utf-8") as f:
            sfz = f.read()
        self.assertIn("ampeg_release=", sfz)
        self.assertNotIn("one_shot", sfz)
        self.assertIn("pitch_keycenter=60", sfz)   # a chromatic instrument
        notes = [(1.0 + 3.0 * i, 0.25, key, 127) for i, key in enumerate(KEYS)]
        original, copy = self.original("marimba", 12, notes), self.played(out, "Marimba", notes)
        for start, length, key, _ in notes:
            difference = abs(tail(copy, start + length) - tail(original, start + length))
            print("marimba key %d let go after 0.25 s: tail within %.2f dB of the original's over 300 ms" % (key, difference))
            self.assertLessEqual(difference, 2.0)

    def test_a_kit_rings_out_each_drum_on_its_own_key(self):
        plan_file, _ = self.plan("kit", "--low", "36", "--high", "41", "--step", "5", "--velocities", "100,127",
                                 "--round-robins", "1", "--hold", "0.3", "--max-tail", "2")
        out = self.path("kit")
        base.sample("play", base.AVLDRUMS, plan_file, "--out", out, "--name", "Kit")
        with open(os.path.join(out, "Kit.sfz"), encoding="utf-8") as f:
            self.assertIn("loop_mode=one_shot", f.read())
        self.check_rings_out(out, "Kit", [(36, 127), (41, 127)])

        # Each drum on its own key, at its own pitch: what the key plays is its own recording.
        report = base.load_json(os.path.join(out, "report.json"))
        notes = [(1.0 + 3.0 * i, 0.5, key, 127) for i, key in enumerate((36, 41))]
        copy = self.played(out, "Kit", notes)
        for start, _, key, _ in notes:
            take = next(t for t in report["takes"] if t["key"] == key and t["velocity"] == 127)
            recorded = fx.read_wav(os.path.join(out, take["file"]))[1].mean(axis=1)[:int(0.2 * RATE)]
            played = copy[int(start * RATE):int(start * RATE) + len(recorded)]
            similarity = np.dot(recorded, played) / np.sqrt(np.dot(recorded, recorded) * np.dot(played, played))
            self.assertGreater(similarity, 0.99, "key %d" % key)

    def check_rings_out(self, out, name, notes):
        """A 30 ms note plays the whole recording: as loud 300 ms to 1 s after it as a 1 s note."""
        short = [(1.0 + 3.0 * i, 0.03, key, velocity) for i, (key, velocity) in enumerate(notes)]
        long = [(start, 1.0, key, velocity) for start, _, key, velocity in short]
        a, b = self.played(out, name, short, "-short"), self.played(out, name, long, "-long")
        for start, _, key, velocity in short:
            ringing = db(np.sqrt(np.mean(a[int((start + 0.3) * RATE):int((start + 1.0) * RATE)] ** 2)))
            held = db(np.sqrt(np.mean(b[int((start + 0.3) * RATE):int((start + 1.0) * RATE)] ** 2)))
            print("%s key %d: a 30 ms note 300 ms to 1 s on %.1f dB, a 1 s note %.1f dB" % (name, key, ringing, held))
            self.assertAlmostEqual(ringing, held, delta=0.5)


if __name__ == "__main__":
    if not base.SAMPLE:
        sys.exit("CORVEL_SAMPLE is not set")
    result = unittest.main(verbosity=2, exit=False).result
    if not result.wasSuccessful():
        sys.exit(1)
    if base.MISSING_KITS:
        print("test_sampled_instruments.py: skipped in part: " + "; ".join(sorted(set(base.MISSING_KITS))), file=sys.stderr)
        sys.exit(77)
