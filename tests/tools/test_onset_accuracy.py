"""The Onset mode on recordings with known onsets (rendered notes, drum kit samples, synthetic
bursts, noise, fast rolls, hits at the threshold): enough of the hits found where a sampler needs
them, few false captures, and clearly better than the Level mode on the same material; and a drum
kit's one-shots, each alone, one capture each. Guards the detector against regressions;
scripts/onset-report.sh runs the full corpus for the figures."""

import json
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import onset_corpus  # noqa: E402

RENDER = ""


def totals(corpus, detector):
    result = subprocess.run([sys.executable, os.path.join(HERE, "onset_eval.py"), RENDER, corpus, "--detector", detector, "--json"],
                            capture_output=True, text=True, check=True, stdin=subprocess.DEVNULL, timeout=600)
    report = json.loads(result.stdout)
    return report["total"], report["files"]


class OnsetAccuracy(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="corvel-onsets-")
        onset_corpus.build(cls.tmp.name, small=True)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_onset_mode_finds_the_hits_in_place_and_few_false_ones(self):
        onset, files = totals(self.tmp.name, "onset")
        level, _ = totals(self.tmp.name, "level")
        report = json.dumps(files, indent=1)

        # Found: a capture that starts from 10 ms before the note's true start to its attack.
        self.assertGreaterEqual(onset["found"], 0.9 * onset["audible"], report)
        self.assertLessEqual(onset["false"], 0.05 * onset["hits"], report)
        self.assertEqual(onset["false_in_tails"], 0, report)
        self.assertEqual(onset["duplicates"], 0, report)
        self.assertGreater(onset["found"], level["found"] + 0.3 * onset["audible"], "the Level mode does as well: %s" % level)

        # Where the Level mode is weakest: drums over their own tails, noise, separate bursts.
        for name in ("snare_rolls", "noisy_floor", "bursts_tails", "marimba", "start_level"):
            self.assertGreaterEqual(files[name]["found"], files[name]["audible"] - 1, "%s: %s" % (name, files[name]))

        # Strokes 30..60 ms apart: those without a 6 dB rise over the one before may merge.
        self.assertGreaterEqual(files["fast_rolls"]["found"], 0.85 * files["fast_rolls"]["audible"], files["fast_rolls"])


class OneShots(unittest.TestCase):
    KIT = "/usr/share/hydrogen/data/drumkits/GMRockKit"

    def test_each_of_a_kits_one_shots_is_one_capture_from_its_start(self):
        import glob
        import numpy as np
        import audio_fixtures as fx
        files = sorted(glob.glob(os.path.join(self.KIT, "*.wav")))
        if not files:
            self.fail("Hydrogen's GMRockKit is missing (Debian package hydrogen)")
        wrong, several = [], []
        for path in files:
            result = subprocess.run([RENDER, "--list-hits", "--detector", "onset", "--json", path],
                                    capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=60)
            report = json.loads([line for line in result.stdout.splitlines() if line.startswith("{")][0])
            rate, audio = fx.read_wav(path)
            level = np.abs(audio).max(axis=1)
            start = int(np.argmax(level >= onset_corpus.START_FRACTION * level.max()))
            starts = [hit["startSample"] for hit in report.get("hits", [])]
            # The first capture never starts before the file, nor after the attack is under way
            # (a tenth of the peak; trimming keeps what comes 4 ms before 1.8 % of it).
            attack = int(np.argmax(level >= 0.1 * level.max()))
            if not starts or not (max(0, start - round(0.010 * rate)) <= starts[0] <= attack):
                wrong.append("%s: starts %s, the sound at %d, its attack at %d" % (os.path.basename(path), starts, start, attack))
            elif len(starts) > 1:
                several.append("%s: starts %s" % (os.path.basename(path), starts))
        self.assertEqual(wrong, [], "%d of %d files" % (len(wrong), len(files)))
        # Open hi-hats too: their wash swells by a few dB now and then, which is not a stroke.
        self.assertEqual(several, [])


if __name__ == "__main__":
    if len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
        RENDER = os.path.abspath(sys.argv.pop(1))
    if not RENDER:
        sys.exit("usage: test_onset_accuracy.py PATH_TO_CORVEL_RENDER [unittest args]")
    unittest.main(verbosity=2)
