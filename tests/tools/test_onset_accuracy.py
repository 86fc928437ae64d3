"""The Onset mode on recordings with known onsets (rendered notes, drum kit samples, synthetic
bursts, noise): enough of the hits found where a sampler needs them, few false captures, and
clearly better than the Level mode on the same material. Guards the detector against regressions;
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

        # Found: a capture that starts 0 to 10 ms before the note's true start.
        self.assertGreaterEqual(onset["found"], 0.9 * onset["audible"], report)
        self.assertLessEqual(onset["false"], 0.05 * onset["hits"], report)
        self.assertEqual(onset["false_in_tails"], 0, report)
        self.assertEqual(onset["duplicates"], 0, report)
        self.assertGreater(onset["found"], level["found"] + 0.3 * onset["audible"], "the Level mode does as well: %s" % level)

        # Where the Level mode is weakest: drums over their own tails, noise, separate bursts.
        for name in ("snare_rolls", "noisy_floor", "bursts_tails", "marimba"):
            self.assertGreaterEqual(files[name]["found"], files[name]["audible"] - 1, "%s: %s" % (name, files[name]))


if __name__ == "__main__":
    if len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
        RENDER = os.path.abspath(sys.argv.pop(1))
    if not RENDER:
        sys.exit("usage: test_onset_accuracy.py PATH_TO_CORVEL_RENDER [unittest args]")
    unittest.main(verbosity=2)
