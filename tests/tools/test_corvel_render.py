"""corvel-render on real material: a rendered instrument, other formats, bad input, usage."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import wave

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import audio_fixtures as fx  # noqa: E402

RENDER = os.environ.get("CORVEL_RENDER", "")
VELOCITIES = [30, 38, 47, 55, 64, 72, 81, 89, 98, 106, 115, 127]
PLAY_ORDER = [5, 0, 11, 3, 8, 1, 10, 6, 2, 9, 4, 7]   # shuffled: the matrix must sort them itself
NOTE_SPACING = 2.5                                       # each note dies away before the next
NOTE_LENGTH = 0.4


def run(*args, cwd=None):
    return subprocess.run([RENDER, *args], capture_output=True, text=True, cwd=cwd, stdin=subprocess.DEVNULL, timeout=300)


class RenderedInstrument(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="corvel-render-test-")
        cls.dir = cls.tmp.name
        notes = [(1.0 + i * NOTE_SPACING, NOTE_LENGTH, 60, VELOCITIES[v]) for i, v in enumerate(PLAY_ORDER)]
        midi = os.path.join(cls.dir, "piano.mid")
        cls.wav = os.path.join(cls.dir, "piano.wav")
        fx.write_midi(midi, notes)
        fx.render_with_fluidsynth(midi, cls.wav)
        cls.rate, cls.samples = fx.read_wav(cls.wav)
        cls.starts = [n[0] for n in notes]
        cls.peaks = fx.note_peaks(cls.samples, cls.rate, cls.starts, NOTE_SPACING - 0.1)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def render_json(self, source, out, *extra):
        result = run(source, "--out", out, "--json", *extra)
        self.assertIn(result.returncode, (0, 1), result.stderr)
        return result, json.loads(result.stdout)

    def test_every_note_over_the_threshold_is_captured_in_velocity_order(self):
        audible = [p for p in self.peaks if p >= 0.02]
        self.assertGreaterEqual(len(audible), 8, "the rendering is too quiet to be a test: %s" % self.peaks)

        out = os.path.join(self.dir, "out-main")
        result, report = self.render_json(self.wav, out, "--base", "piano")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(report["storedSamples"], len(audible))
        self.assertEqual(report["filledCells"], len(audible))
        self.assertEqual(report["rejectedCaptures"], 0)
        self.assertEqual(report["sampleRate"], self.rate)
        self.assertEqual(report["channels"], 2)
        self.assertEqual(report["message"], "Saved %d / %d WAV files, 2 / 2 instrument files" % (len(audible), len(audible)))
        self.assertEqual(report["instrumentFiles"], ["piano.sfz", "piano.dspreset"])
        self.assertEqual(report["note"], 60)

        # Cells in matrix order (column by column, rows within) hold rising levels, and each one
        # is one of the notes as it was played.
        cells = sorted(report["cells"], key=lambda c: (c["column"], c["row"]))
        cell_peaks = [c["peak"] for c in cells]
        self.assertEqual(cell_peaks, sorted(cell_peaks))
        for cell_peak, note_peak in zip(cell_peaks, sorted(audible)):
            self.assertAlmostEqual(cell_peak, note_peak, delta=0.002 + 0.01 * note_peak)

        # Velocity order: the softest cell is the note with the lowest velocity that was heard.
        by_velocity = [p for _, p in sorted(zip([VELOCITIES[v] for v in PLAY_ORDER], self.peaks)) if p >= 0.02]
        self.assertEqual(sorted(by_velocity), by_velocity, "louder velocities must sound louder")

        for cell in cells:
            path = os.path.join(out, cell["file"])
            self.assertTrue(os.path.isfile(path), path)
            self.assertEqual(fx.wav_sample_width(path), 3)
            rate, audio = fx.read_wav(path)
            self.assertEqual(rate, self.rate)
            self.assertEqual(audio.shape, (cell["numSamples"], 2))
            self.assertAlmostEqual(float(np.max(np.abs(audio))), cell["peak"], delta=1e-5)
            self.assertEqual(audio[-1].tolist(), [0.0, 0.0])

    def test_block_size_and_file_format_do_not_change_the_result(self):
        def cells_of(source, *extra):
            _, report = self.render_json(source, os.path.join(self.dir, "out-%d" % len(os.listdir(self.dir))), *extra)
            return report["cells"], report["storedSamples"]

        reference = cells_of(self.wav)
        self.assertEqual(cells_of(self.wav, "--block-size", "64"), reference)
        self.assertEqual(cells_of(self.wav, "--block-size", "1000"), reference)
        self.assertEqual(cells_of(self.wav, "--block-size", "1"), reference)

        for extension in ("flac", "aiff"):
            converted = os.path.join(self.dir, "piano." + extension)
            subprocess.run(["sox", self.wav, converted], check=True, stdin=subprocess.DEVNULL)
            self.assertEqual(cells_of(converted), reference, extension)

    def test_settings_are_clamped_like_a_restored_state(self):
        _, report = self.render_json(self.wav, os.path.join(self.dir, "out-small"),
                                     "--columns", "3", "--rows", "9", "--retrigger-ms", "5")
        self.assertEqual(report["velocityColumns"], 3)
        self.assertEqual(report["roundRobinRows"], 2)
        self.assertEqual(report["retriggerMs"], 20)
        self.assertEqual(report["filledCells"], 6)
        self.assertTrue(report["matrixFull"])
        self.assertEqual(sorted(os.listdir(os.path.join(self.dir, "out-small"))),
                         ["autosample.dspreset", "autosample.sfz"] + ["autosample_v0%d_rr0%d.wav" % (v, r) for v in (1, 2, 3) for r in (1, 2)])

    def test_instrument_files_are_chosen_on_the_command_line(self):
        for formats, expected in [("none", []), ("sfz", ["keys.sfz"]), ("hydrogen,dspreset", ["drumkit.xml", "keys.dspreset"])]:
            with self.subTest(formats=formats):
                out = os.path.join(self.dir, "out-formats-" + formats.replace(",", "-"))
                _, report = self.render_json(self.wav, out, "--base", "keys", "--instruments", formats)
                self.assertEqual(sorted(f for f in os.listdir(out) if not f.endswith(".wav")), expected)
                self.assertEqual(sorted(report["instrumentFiles"]), expected)

    def test_text_report(self):
        out = os.path.join(self.dir, "out-text")
        result = run(self.wav, "--out", out, "--base", "keys")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, "", "no progress text when standard error is not a terminal")
        lines = result.stdout.splitlines()
        self.assertTrue(lines[0].startswith("Saved "), lines[0])
        self.assertIn("keys_v01_rr01.wav", result.stdout)
        self.assertIn("Note: C4 (60)", result.stdout)
        self.assertIn("Instrument files: keys.sfz, keys.dspreset", result.stdout)
        self.assertIn("peak dBFS", result.stdout)


    def test_progress_on_a_terminal(self):
        import pty
        main, child = pty.openpty()
        try:
            process = subprocess.Popen([RENDER, self.wav, "--out", os.path.join(self.dir, "out-tty")],
                                       stdout=subprocess.DEVNULL, stderr=child, stdin=subprocess.DEVNULL)
            os.close(child)
            shown = b""
            while True:
                try:
                    chunk = os.read(main, 4096)
                except OSError:
                    break
                if not chunk:
                    break
                shown += chunk
            self.assertEqual(process.wait(60), 0)
        finally:
            os.close(main)
        self.assertIn(b"corvel-render [", shown)
        self.assertIn(b"100 %", shown)


def bursts(rate, starts, amplitudes, length, channels=2, frequency=330.0):
    """Decaying tone bursts at the given times (seconds): a recording whose hits are known."""
    out = np.zeros((int(length * rate), channels))
    for start, amplitude in zip(starts, amplitudes):
        i = int(start * rate)
        t = np.arange(len(out) - i) / rate
        tone = amplitude * np.minimum(1.0, t / 0.001) * np.exp(-t / 0.04) * np.sin(2 * np.pi * frequency * t)
        out[i:, :] += tone[:, None]
    return out


class WholeRecordings(unittest.TestCase):
    STARTS = [0.5, 1.3, 2.0, 2.9, 3.6, 4.5, 5.1, 6.0, 6.8, 7.5, 8.3, 9.0, 9.8, 10.4]

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="corvel-render-whole-")
        cls.dir = cls.tmp.name
        cls.rate = 48000
        cls.amplitudes = [0.1 + 0.06 * i for i in range(len(cls.STARTS))]
        cls.hits = os.path.join(cls.dir, "hits.wav")
        fx.write_wav(cls.hits, cls.rate, bursts(cls.rate, cls.STARTS, cls.amplitudes, 11.5), width=3)
        cls.other = os.path.join(cls.dir, "other.wav")
        fx.write_wav(cls.other, 44100, bursts(44100, [0.3, 1.0, 1.8], [0.5, 0.3, 0.7], 3.0, channels=1), width=3)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def json_lines(self, *args, expected_status=0):
        result = run(*args, "--json", cwd=self.dir)
        self.assertEqual(result.returncode, expected_status, result.stderr)
        return [json.loads(line) for line in result.stdout.splitlines()]

    def test_list_hits_reports_every_hit_beyond_the_matrix_and_writes_nothing(self):
        for detector in ("level", "onset"):
            with self.subTest(detector=detector):
                before = set(os.listdir(self.dir))
                [report] = self.json_lines(self.hits, "--list-hits", "--detector", detector)
                self.assertEqual(set(os.listdir(self.dir)), before)
                self.assertEqual(set(report), {"input", "sampleRate", "channels", "detector", "hits"})
                self.assertEqual(report["detector"], detector)
                self.assertEqual(report["sampleRate"], self.rate)
                hits = report["hits"]
                self.assertEqual(len(hits), len(self.STARTS), "more hits than a matrix holds, all reported")
                for hit, start, amplitude in zip(hits, self.STARTS, self.amplitudes):
                    self.assertEqual(set(hit), {"startSample", "numSamples", "peak", "rms"})
                    # In the input file's samples: the capture starts a few ms before the burst.
                    self.assertLessEqual(hit["startSample"], start * self.rate)
                    self.assertGreaterEqual(hit["startSample"], (start - 0.010) * self.rate)
                    self.assertLessEqual(hit["peak"], amplitude)
                    self.assertGreater(hit["peak"], 0.9 * amplitude)

    def test_slice_writes_each_hit_to_its_own_file(self):
        out = os.path.join(self.dir, "slices")
        [report] = self.json_lines(self.hits, "--slice", "--out", out, "--base", "tom")
        names = ["tom_%03d.wav" % (n + 1) for n in range(len(self.STARTS))]
        self.assertEqual(sorted(os.listdir(out)), names)
        self.assertEqual([hit["file"] for hit in report["hits"]], names)
        self.assertEqual(report["message"], "Saved %d / %d WAV files" % (len(names), len(names)))
        for hit in report["hits"]:
            path = os.path.join(out, hit["file"])
            self.assertEqual(fx.wav_sample_width(path), 3)
            rate, audio = fx.read_wav(path)
            self.assertEqual((rate, audio.shape), (self.rate, (hit["numSamples"], 2)))
            self.assertAlmostEqual(float(np.max(np.abs(audio))), hit["peak"], delta=1e-5)

    def test_many_files_give_one_json_line_each_in_order_and_the_worst_status(self):
        out = os.path.join(self.dir, "many")
        missing = os.path.join(self.dir, "missing.wav")
        lines = self.json_lines(self.hits, missing, self.other, "--out", out, expected_status=2)
        self.assertEqual([os.path.basename(line["input"]) for line in lines], ["hits.wav", "missing.wav", "other.wav"])
        self.assertIn("file not found", lines[1]["error"])
        self.assertEqual(lines[0]["cells"][0]["file"], "hits_v01_rr01.wav")
        self.assertEqual(lines[2]["sampleRate"], 44100)
        self.assertEqual(lines[2]["storedSamples"], 3)
        self.assertTrue(os.path.isfile(os.path.join(out, "other_v01_rr01.wav")))
        self.assertTrue(os.path.isfile(os.path.join(out, "hits_v06_rr02.wav")))

        # One job at a time gives the same, and the text report names each file.
        self.assertEqual(self.json_lines(self.hits, missing, self.other, "--out", out, "--jobs", "1", expected_status=2), lines)
        text = run(self.hits, self.other, "--out", out, cwd=self.dir)
        self.assertEqual(text.returncode, 0, text.stderr)
        self.assertIn("== " + self.hits, text.stdout)
        self.assertIn("== " + self.other, text.stdout)


    def test_a_new_set_replaces_an_old_one_of_the_same_name_whole(self):
        # Twelve takes saved as "m", then three: no mixed set is left, and the report says so.
        out = os.path.join(self.dir, "replaced")
        self.json_lines(self.hits, "--out", out, "--base", "m")
        self.assertEqual(len([f for f in os.listdir(out) if f.endswith(".wav")]), 12)
        stranger = os.path.join(out, "m_v01_rr01 (copy).wav")
        with open(stranger, "w") as f:
            f.write("not ours")
        [report] = self.json_lines(self.other, "--out", out, "--base", "m")
        self.assertIn("replaced the old set: 9 of its files removed", report["message"])
        names = sorted(os.listdir(out))
        self.assertEqual([n for n in names if n.startswith("m_v") and n.endswith(".wav") and len(n) == 14],
                         sorted(cell["file"] for cell in report["cells"]))
        self.assertIn("m.sfz", names)
        self.assertTrue(os.path.exists(stranger))


    def test_slicing_again_replaces_the_earlier_slice_whole(self):
        # Fourteen hits sliced as "s", then three into the same folder and name: no mixed set is
        # left, and the report says so; files of other names, or only like it, stay.
        out = os.path.join(self.dir, "resliced")
        self.json_lines(self.hits, "--slice", "--out", out, "--base", "s")
        strangers = ["s_01.wav", "s_final.wav", "snare_001.wav", "s_004.aiff"]
        for name in strangers:
            with open(os.path.join(out, name), "w") as f:
                f.write("not ours")
        [report] = self.json_lines(self.other, "--slice", "--out", out, "--base", "s")
        self.assertEqual(report["message"], "Saved 3 / 3 WAV files (replaced an earlier slice: 11 of its files removed)")
        self.assertEqual(sorted(os.listdir(out)), sorted(["s_001.wav", "s_002.wav", "s_003.wav"] + strangers))

        # A slice that does not complete (a folder in the way of one file) removes nothing.
        self.json_lines(self.hits, "--slice", "--out", out, "--base", "s")
        os.remove(os.path.join(out, "s_002.wav"))
        os.makedirs(os.path.join(out, "s_002.wav"))
        [report] = self.json_lines(self.other, "--slice", "--out", out, "--base", "s", expected_status=1)
        self.assertIn("Saved 2 / 3 WAV files: a folder named s_002.wav is in the way", report["message"])
        self.assertTrue(all(os.path.exists(os.path.join(out, "s_%03d.wav" % n)) for n in range(4, 15)))


class LongRecordings(unittest.TestCase):
    """Memory does not grow with a recording's length: --list-hits and --slice stream it."""

    MINUTES = (3, 15)

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="corvel-render-long-")
        cls.dir = cls.tmp.name
        rate = 48000
        minute = bursts(rate, list(np.arange(0.2, 59.5, 0.5)), [0.1 + 0.8 * ((i * 7) % 11) / 10 for i in range(120)], 60.0)
        frames = (np.clip(np.round(minute * 32767), -32768, 32767).astype("<i2")).tobytes()
        cls.files = {}
        for minutes in cls.MINUTES:
            path = os.path.join(cls.dir, "%d-minutes.wav" % minutes)
            with wave.open(path, "wb") as w:
                w.setnchannels(2)
                w.setsampwidth(2)
                w.setframerate(rate)
                for _ in range(minutes):
                    w.writeframes(frames)
            cls.files[minutes] = path
        del minute, frames

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def peak_resident_mb(self, *args):
        """Runs corvel-render; its largest resident memory, in MB (by GNU time: a child of this
        test would count the test's own memory, which it starts with)."""
        result = subprocess.run(["/usr/bin/time", "-f", "%M", RENDER, *args], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                stdin=subprocess.DEVNULL, cwd=self.dir, text=True, timeout=600)
        self.assertEqual(result.returncode, 0, result.stderr)
        return int(result.stderr.strip().splitlines()[-1]) / 1024.0

    def test_a_long_recording_is_listed_and_sliced_in_flat_memory(self):
        if "libasan" in subprocess.run(["ldd", RENDER], capture_output=True, text=True).stdout:
            self.skipTest("AddressSanitizer keeps freed memory aside: memory is measured in the plain build")
        for task, detector in ((["--list-hits"], "onset"), (["--slice", "--out", "slices", "--base", "s"], "level")):
            with self.subTest(task=task[0], detector=detector):
                used = {m: self.peak_resident_mb(self.files[m], *task, "--detector", detector) for m in self.MINUTES}
                per_minute = (used[15] - used[3]) / 12.0
                three_hours = used[15] + per_minute * (180 - 15)
                print("%s (%s): %.1f MB for 3 min, %.1f MB for 15 min; 3 hours at that rate: %.1f MB"
                      % (task[0], detector, used[3], used[15], three_hours), file=sys.stderr)
                self.assertLess(used[15] - used[3], 10.0, "memory grew with the recording's length")
                self.assertLess(three_hours, 150.0)
        self.assertGreater(len(os.listdir(os.path.join(self.dir, "slices"))), 15 * 40, "the long recording was sliced")

    def test_more_than_999_slices_are_numbered_with_four_digits(self):
        rate = 8000
        hits = bursts(rate, list(np.arange(0.1, 1001 * 0.4, 0.4)), [0.5] * 1001, 1001 * 0.4 + 0.5, channels=1)
        path = os.path.join(self.dir, "many.wav")
        fx.write_wav(path, rate, hits)
        out = os.path.join(self.dir, "many")
        result = run(path, "--slice", "--out", out, "--base", "m", "--json")
        self.assertEqual(result.returncode, 0, result.stderr)
        names = sorted(os.listdir(out))
        self.assertEqual(names, ["m_%04d.wav" % n for n in range(1, len(names) + 1)])
        self.assertGreater(len(names), 999)
        self.assertEqual([hit["file"] for hit in json.loads(result.stdout)["hits"]], names)


def as_nobody():
    """Runs a command as an ordinary user (root reads and writes everything): the permission cases."""
    return {"user": 65534, "group": 65534} if os.geteuid() == 0 else {}


class Messages(unittest.TestCase):
    """What the tools say when something is not as the user expects: each case one line of a table."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="corvel-render-messages-")
        cls.dir = cls.tmp.name
        os.chmod(cls.dir, 0o755)
        cls.hits = os.path.join(cls.dir, "hits.wav")
        fx.write_wav(cls.hits, 48000, bursts(48000, [0.5, 1.3, 2.0], [0.3, 0.5, 0.7], 3.0), width=3)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def run_as(self, args, user=False):
        kwargs = as_nobody() if user else {}
        return subprocess.run([RENDER, *args], capture_output=True, text=True, cwd=self.dir, stdin=subprocess.DEVNULL,
                              timeout=300, **kwargs)

    def test_an_input_that_may_not_be_read_says_so(self):
        locked = os.path.join(self.dir, "locked.wav")
        shutil.copyfile(self.hits, locked)
        os.chmod(locked, 0)
        result = self.run_as([locked, "--list-hits"], user=True)
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertIn("locked.wav': permission denied", result.stderr)

    def test_slicing_into_a_folder_that_may_not_be_written_gives_the_reason_and_names_no_file(self):
        folder = os.path.join(self.dir, "read-only")
        os.makedirs(folder)
        os.chmod(folder, 0o555)
        result = self.run_as([self.hits, "--slice", "--out", folder, "--base", "x"], user=True)
        self.assertEqual(result.returncode, 1)
        message, table = result.stdout.split("\n", 1)
        self.assertEqual(message, "Saved 0 / 3 WAV files: no permission to write in %s (first: x_001.wav)" % folder)
        self.assertNotIn(".wav", table, "no file is listed as written")
        self.assertEqual(table.count("(not written)"), 3)
        [report] = [json.loads(line) for line in self.run_as([self.hits, "--slice", "--out", folder, "--json"], user=True).stdout.splitlines()]
        self.assertEqual(report["written"], 0)
        self.assertTrue(all(not hit["saved"] and "file" not in hit for hit in report["hits"]))

    def test_a_file_shorter_than_its_header_claims_says_how_much_was_read(self):
        cut = os.path.join(self.dir, "cut.wav")
        with open(self.hits, "rb") as f:
            data = f.read()
        with open(cut, "wb") as f:
            f.write(data[:44 + 6 * 48000])  # a second of the three (24-bit stereo)
        result = self.run_as([cut, "--list-hits", "--json"])
        self.assertEqual(result.returncode, 0, result.stderr)
        said = "the file is shorter than its header claims: 1.00 s of 3.00 s read"
        self.assertIn("corvel-render: warning: '%s': %s" % (cut, said), result.stderr)
        self.assertTrue(json.loads(result.stdout)["warning"].startswith(said), result.stdout)
        self.assertEqual(len(json.loads(result.stdout)["hits"]), 1)

    def test_every_change_to_a_typed_name_is_said(self):
        cases = [("../escape", "escape"), (".hidden", "hidden"), ("x/y", "xy"), ("sn*re?", "snre"), ("a" * 250, "a" * 128)]
        for typed, used in cases:
            for task in ([], ["--slice"]):
                with self.subTest(name=typed[:20], task=task):
                    out = os.path.join(self.dir, "names")
                    result = self.run_as([self.hits, *task, "--out", out, "--base", typed, "--json"])
                    self.assertEqual(result.returncode, 0, result.stderr)
                    message = json.loads(result.stdout)["message"]
                    self.assertIn("the name '%s' is saved as '%s'" % (typed, used), message)
                    self.assertTrue(os.path.exists(os.path.join(out, used + ("_001.wav" if task else "_v01_rr01.wav"))))
                    shutil.rmtree(out)


class BadInputAndUsage(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="corvel-render-bad-")
        self.dir = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def test_unreadable_inputs_name_the_file_and_the_reason(self):
        text = os.path.join(self.dir, "notes.txt")
        with open(text, "w") as f:
            f.write("not audio at all\n" * 100)
        quad = os.path.join(self.dir, "quad.wav")
        fx.write_wav(quad, 48000, np.zeros((1000, 4)))
        empty = os.path.join(self.dir, "empty.wav")
        fx.write_wav(empty, 48000, np.zeros((0, 2)))

        cases = [
            ("missing.wav", "file not found"),
            (text, "not a readable audio file"),
            (quad, "4 channels"),
            (empty, "no audio"),
            (self.dir, "folder"),
        ]
        for path, reason in cases:
            with self.subTest(path=path):
                result = run(path, "--out", os.path.join(self.dir, "out"))
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn(os.path.basename(path), result.stderr)
                self.assertIn(reason, result.stderr)
                self.assertFalse(os.path.exists(os.path.join(self.dir, "out")))

    def test_bad_usage(self):
        for args, fragment in [((), "FILE is required"), (("--block-size", "0", "x.wav"), "--block-size"),
                               (("--columns", "many", "x.wav"), "--columns"), (("--frobnicate", "x.wav"), "--frobnicate"),
                               (("--detector", "loud", "x.wav"), "--detector"),
                               (("--instruments", "sfz,mp3", "x.wav"), "--instruments"),
                               (("--list-hits", "--slice", "x.wav"), "--slice"),
                               (("--base", "kick", "a.wav", "b.wav"), "--base"), (("x.wav", "--out"), "--out")]:
            with self.subTest(args=args):
                result = run(*args, cwd=self.dir)
                self.assertEqual(result.returncode, 2)
                self.assertIn(fragment, result.stderr)
                self.assertIn("Usage:", result.stderr)

    def test_two_inputs_that_would_write_the_same_names_are_refused(self):
        for sub in ("a", "b"):
            os.makedirs(os.path.join(self.dir, sub))
            fx.write_wav(os.path.join(self.dir, sub, "kick.wav"), 48000, np.zeros((4800, 1)))
        result = run("a/kick.wav", "b/kick.wav", "--out", "out", cwd=self.dir)
        self.assertEqual(result.returncode, 2)
        self.assertIn("'kick'", result.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.dir, "out")))

    def test_needs_no_display(self):
        # The engine library has no user interface: the tool links no X11 and runs without DISPLAY.
        libraries = subprocess.run(["ldd", RENDER], capture_output=True, text=True, check=True).stdout
        self.assertNotIn("libX11", libraries)
        self.assertNotIn("libfreetype", libraries)
        env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
        result = subprocess.run([RENDER, "--help"], capture_output=True, text=True, env=env, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_help(self):
        result = run("--help")
        self.assertEqual(result.returncode, 0)
        for option in ("--out", "--base", "--columns", "--rows", "--retrigger-ms", "--block-size", "--json", "--detector",
                       "--list-hits", "--slice", "--jobs", "--instruments", "Exit status"):
            self.assertIn(option, result.stdout)

    def test_silence_saves_nothing_and_says_so(self):
        quiet = os.path.join(self.dir, "quiet.wav")
        fx.write_wav(quiet, 44100, np.full((44100, 1), 0.001))
        result = run(quiet, "--out", os.path.join(self.dir, "out"), "--json")
        self.assertEqual(result.returncode, 1)
        report = json.loads(result.stdout)
        self.assertEqual(report["message"], "No samples to save")
        self.assertEqual(report["channels"], 1)
        self.assertEqual(report["cells"], [])
        self.assertIn("No samples to save", result.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.dir, "out")))

    def test_an_unwritable_output_folder_is_exit_status_1(self):
        hit = os.path.join(self.dir, "hit.wav")
        t = np.arange(48000) / 48000.0
        fx.write_wav(hit, 48000, (0.5 * np.exp(-t / 0.05) * np.sin(2 * np.pi * 220 * t)).reshape(-1, 1))
        blocker = os.path.join(self.dir, "blocker")
        with open(blocker, "w") as f:
            f.write("a file where the folder should go")
        result = run(hit, "--out", os.path.join(blocker, "out"))
        self.assertEqual(result.returncode, 1)
        self.assertIn("a file named blocker is in the way of the folder", result.stdout)
        self.assertIn("a file named blocker is in the way of the folder", result.stderr)


if __name__ == "__main__":
    if len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
        RENDER = os.path.abspath(sys.argv.pop(1))
    if not RENDER:
        sys.exit("usage: test_corvel_render.py PATH_TO_CORVEL_RENDER [unittest args]")
    unittest.main(verbosity=2)
