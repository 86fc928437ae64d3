"""SAMPLE A SYNTH in the real app: a JACK server (dummy backend), fluidsynth as a JACK client
taking JACK MIDI and playing the General MIDI piano, Corvel's MIDI port connected to it from the
page and its audio into Corvel's inputs. The page is clicked through, a small plan sampled, and
the instrument checked against the plan; the MIDI Corvel sent is checked, frame for frame, by a
JACK MIDI monitor."""

import glob
import json
import os
import re
import shutil
import subprocess
import sys
import time
import unittest
import xml.etree.ElementTree as ElementTree

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import audio_fixtures as fx  # noqa: E402
from session import Session, SessionError, _wait_for  # noqa: E402

APP = ""
RATE = 48000
PERIOD = 256         # the server's period: fluidsynth starts a note at the start of the one it arrives in
MIDI_PORT = "Corvel MIDI:midi_out"

# Where the page's parts are, in the editor (700 x 304).
SETTINGS_BUTTON = (629, 37)
SAMPLE_A_SYNTH = (104, 252)
MIDI_OUT_BOX = (290, 108)
START = (540, 252)
RESUME = (460, 252)
CLOSE = (620, 252)

# The drawbar organ (program 17), C3 to A3 in minor thirds, three velocities, one round robin,
# held 1 s with 2 s of tail.
SMALL_PLAN = {"channel": 1, "program": 17 + 1, "low": 48 + 1, "high": 57 + 1, "step": 3, "velocities": 3,
              "roundRobins": 1, "hold": 2, "tail": 2, "loops": 2}
KEYS = [48, 51, 54, 57]


def write_page_choices(session, choices):
    """The page's choices as the app keeps them, in its settings file."""
    path = session.settings_file()
    os.makedirs(os.path.dirname(path), exist_ok=True)
    root = ElementTree.Element("PROPERTIES")
    ElementTree.SubElement(root, "VALUE", name="samplingPage", val=json.dumps(choices))
    ElementTree.ElementTree(root).write(path, encoding="UTF-8", xml_declaration=True)


def start_fluidsynth(session):
    if not os.path.exists(fx.SOUND_FONT):
        raise unittest.SkipTest("no General MIDI sound font at " + fx.SOUND_FONT)
    session._spawn("fluidsynth", ["fluidsynth", "-a", "jack", "-m", "jack", "-i", "-s", "-g", "0.5",
                                  "-r", str(RATE), "-o", "midi.jack.id=synth-midi", fx.SOUND_FONT])
    # With JACK for both, fluidsynth makes one client of the two.
    _wait_for(lambda: {"synth-midi:midi_00", "synth-midi:left", "synth-midi:right"} <= set(session.jack_ports()),
              20, "fluidsynth's ports")
    return "synth-midi:midi_00", ("synth-midi:left", "synth-midi:right")


SYNTHV1 = "http://synthv1.sourceforge.net/lv2"


def start_synthv1(session):
    """synthv1's default patch in jalv: it starts each note on the frame its event carries."""
    if subprocess.run(["lv2info", SYNTHV1], capture_output=True).returncode != 0:
        raise unittest.SkipTest("synthv1's LV2 plug-in is not installed")
    session._spawn("jalv", ["jalv", "-n", "synthv1", "-i", SYNTHV1], env=session.env(QT_QPA_PLATFORM="offscreen"))
    _wait_for(lambda: {"synthv1:in", "synthv1:Out_L", "synthv1:Out_R"} <= set(session.jack_ports()), 20, "synthv1's ports")
    return "synthv1:in", ("synthv1:Out_L", "synthv1:Out_R")


def choose_in_popup(session, window, box, index):
    """Opens a drop-down and picks its item `index` (0 = the first) with the keyboard."""
    session.click_in_window(window, *box)
    time.sleep(0.4)
    for _ in range(index + 1):
        session.key("Down")
        time.sleep(0.05)
    session.key("Return")
    time.sleep(0.3)


class SamplingPage(unittest.TestCase):
    def open_page(self, s, midi_port=True):
        window = s.window_id()
        time.sleep(2.0)   # the window mapped and drawn
        s.click_in_window(window, *SETTINGS_BUTTON)
        time.sleep(0.8)
        s.click_in_window(window, *SAMPLE_A_SYNTH)
        if midi_port:
            _wait_for(lambda: MIDI_PORT in s.jack_ports(), 10, "Corvel's MIDI port")
        time.sleep(0.5)
        return window

    def sample(self, s, start_synth, plan=SMALL_PLAN, monitor=True):
        """Starts the app and the synth, connects the synth's audio to Corvel, and clicks through
        the page to START, with a MIDI monitor beside the synth. Returns the window and the log
        the monitor writes."""
        write_page_choices(s, plan)
        s.start_app()
        s.wait_for_ports(["Corvel:in_1", "Corvel:in_2"])
        synth_midi, synth_audio = start_synth(s)
        s._run(["jack_connect", synth_audio[0], "Corvel:in_1"])
        s._run(["jack_connect", synth_audio[1], "Corvel:in_2"])

        window = self.open_page(s)
        choose_in_popup(s, window, MIDI_OUT_BOX, 0)
        connections = s._run(["jack_lsp", "-c", MIDI_PORT]).stdout
        self.assertIn(synth_midi, connections, "the page connects Corvel's MIDI port to the synth")

        if not monitor:
            s.click_in_window(window, *START)
            return window, None

        # A monitor beside the synth hears what Corvel sends.
        dump_log = os.path.join(s.scratch, "midi-dump.txt")
        with open(dump_log, "w") as out:
            dump = subprocess.Popen(["jack_midi_dump", "-a", "monitor"], env=s.env(), stdout=out,
                                    stderr=subprocess.STDOUT, start_new_session=True)
        s.processes.append(("jack_midi_dump", dump))
        _wait_for(lambda: "monitor:input" in s.jack_ports(), 10, "the MIDI monitor")
        s._run(["jack_connect", MIDI_PORT, "monitor:input"])

        s.click_in_window(window, *START)
        return window, dump_log

    def sampled(self, s, window):
        started = time.monotonic()
        report = _wait_for(lambda: self.find_report(os.path.join(s.home, "Music", "Corvel")), 240,
                           "the instrument's report", interval=0.5)
        folder = os.path.dirname(report)
        with open(report) as f:
            result = json.load(f)
        with open(os.path.join(folder, "plan.json")) as f:
            plan = json.load(f)
        print("sampled %d takes in %.0f s; latency %.2f ms, spread %.2f ms"
              % (len(result["takes"]), time.monotonic() - started, result["latencyMs"], result["latencySpreadMs"]))
        return folder, result, plan

    def test_a_small_plan_sampled_from_fluidsynth_over_jack_midi(self):
        # Synchronous, as the timing test below: a client skipping cycles on this loaded machine
        # would move notes by whole periods.
        with Session(APP, period=PERIOD, synchronous=True) as s:
            window, dump_log = self.sample(s, start_fluidsynth)
            folder, result, plan = self.sampled(s, window)
            s.screenshot(os.path.join(s.scratch, "done.png"), window)
            # fluidsynth starts every note at the start of the JACK period its event arrives in, so
            # against the calibration notes' median a take may start up to a period (5.3 ms) early
            # or late, and its organ rises slowly at soft velocities: the sound is in the take, from
            # its first sample to 30 ms in.
            self.check_instrument(folder, result, plan, onset_range=(0.0, 0.030))
            self.check_midi(dump_log, plan)

            s.click_in_window(window, *CLOSE)
            time.sleep(0.5)
            self.assertTrue(s.app_running())

    def test_takes_start_at_their_notes_within_a_millisecond(self):
        # synthv1 starts a note on its event's frame: what is left is Corvel's own timing. The
        # server runs synchronously, so that no client skips a cycle on this loaded machine.
        with Session(APP, period=PERIOD, synchronous=True) as s:
            window, dump_log = self.sample(s, start_synthv1, dict(SMALL_PLAN, program=1))
            folder, result, plan = self.sampled(s, window)
            self.assertLess(result["latencySpreadMs"], 1.0)
            self.check_instrument(folder, result, plan, onset_range=(0.004, 0.006))
            self.check_midi(dump_log, plan)

    def test_an_installed_plugin_sampled_offline_from_the_page(self):
        if subprocess.run(["lv2info", SYNTHV1], capture_output=True).returncode != 0:
            self.skipTest("synthv1's LV2 plug-in is not installed")
        with Session(APP, period=PERIOD) as s:
            # The plug-in chosen last time comes back once the page has listed the plug-ins.
            # A plug-in needs no audio device: only the window is waited for.
            write_page_choices(s, dict(SMALL_PLAN, program=1, midi="synthv1 (LV2 PLUG-IN)"))
            s.start_app()
            window = self.open_page(s, midi_port=False)
            time.sleep(2.0)
            started = time.monotonic()
            s.click_in_window(window, *START)
            folder, result, plan = self.sampled(s, window)
            elapsed = time.monotonic() - started
            self.assertLess(elapsed, plan["length"] / 2, "offline, faster than real time")
            self.check_instrument(folder, result, plan, onset_range=(0.004, 0.006))

    def test_a_killed_app_resumes_the_run_where_it_stopped(self):
        with Session(APP, period=PERIOD, synchronous=True) as s:
            window, _ = self.sample(s, start_synthv1, dict(SMALL_PLAN, program=1), monitor=False)
            recording = _wait_for(lambda: next(iter(glob.glob(os.path.join(s.home, "Music", "Corvel", "*", "recording.wav"))), None),
                                  20, "the recording")
            time.sleep(25)   # into the takes
            s.app.kill()
            s.app.wait(10)
            self.assertGreater(os.path.getsize(recording), 20 * RATE * 2 * 3, "the recording was on disk as it was made")

            s.start_app()
            s.wait_for_ports(["Corvel:in_1", "Corvel:in_2"])
            s._run(["jack_connect", "synthv1:Out_L", "Corvel:in_1"])
            s._run(["jack_connect", "synthv1:Out_R", "Corvel:in_2"])
            window = self.open_page(s)
            _wait_for(lambda: "synthv1:in" in s._run(["jack_lsp", "-c", MIDI_PORT]).stdout, 10,
                      "the synth connected again, as it was")
            s.click_in_window(window, *RESUME)

            folder, result, plan = self.sampled(s, window)
            self.assertTrue(os.path.exists(os.path.join(folder, "recording-2.wav")), os.listdir(folder))
            self.check_instrument(folder, result, plan, onset_range=(0.004, 0.006))

    def test_quitting_during_a_run_asks_and_keeps_it_to_resume(self):
        with Session(APP, period=PERIOD) as s:
            window, recording = self.run_into_the_takes(s)
            s.close_window_with_button(window)
            box = s.window_id(timeout=20, name="^A SAMPLING RUN IS UNDER WAY$")

            # Cancel: the run goes on.
            s._run(["xdotool", "windowactivate", "--sync", box], check=False)
            time.sleep(0.3)
            s.key("Escape")
            s.wait_window_gone("^A SAMPLING RUN IS UNDER WAY$")
            size = os.path.getsize(recording)
            time.sleep(2)
            self.assertGreater(os.path.getsize(recording), size, "still recording")

            # Quit: the app ends, and the run waits to be resumed.
            s.close_window_with_button(window)
            box = s.window_id(timeout=20, name="^A SAMPLING RUN IS UNDER WAY$")
            s._run(["xdotool", "windowactivate", "--sync", box], check=False)
            time.sleep(0.3)
            s.key("Return")
            self.assertEqual(s.wait_app_exit(20), 0)
            folder = os.path.dirname(recording)
            self.assertTrue(os.path.exists(os.path.join(folder, "run.json")))
            self.assertFalse(os.path.exists(os.path.join(folder, "report.json")))
            rate, audio = fx.read_wav(recording)
            self.assertGreater(len(audio), 16 * RATE, "the whole recording so far, readable")

    def test_a_synth_that_quits_mid_run_stops_it_and_the_recording_is_kept(self):
        with Session(APP, period=PERIOD) as s:
            window, recording = self.run_into_the_takes(s)
            s._stop("fluidsynth")
            time.sleep(2)
            size = os.path.getsize(recording)
            time.sleep(2)
            self.assertEqual(os.path.getsize(recording), size, "the recording stopped")
            self.assert_stopped_and_kept(s, window, recording, "lost.png")

    def test_the_jack_server_gone_mid_run_stops_it_and_the_recording_is_kept(self):
        with Session(APP, period=PERIOD) as s:
            window, recording = self.run_into_the_takes(s)
            s._stop("fluidsynth")
            s.stop_jack()
            time.sleep(3)
            self.assert_stopped_and_kept(s, window, recording, "gone.png")

    def run_into_the_takes(self, s):
        """Starts a run on fluidsynth and waits until it is 15 s into its recording."""
        window, _ = self.sample(s, start_fluidsynth, monitor=False)
        recording = _wait_for(lambda: next(iter(glob.glob(os.path.join(s.home, "Music", "Corvel", "*", "recording.wav"))), None),
                              20, "the recording")
        time.sleep(15)
        return window, recording

    def assert_stopped_and_kept(self, s, window, recording, picture_name):
        """The app runs on, the recording so far is kept, no instrument was made, and the page
        says why in red."""
        self.assertTrue(s.app_running(), s.log("corvel")[-2000:])
        self.assertGreater(os.path.getsize(recording), 14 * RATE * 2 * 3, "what was recorded is kept")
        self.assertIsNone(self.find_report(os.path.join(s.home, "Music", "Corvel")))
        picture = s.screenshot(os.path.join(s.scratch, picture_name), window)
        red = [s.pixel(picture, x, 110) for x in range(160, 540, 4)]
        self.assertTrue(any(r > 180 and g < 130 and b < 110 for r, g, b in red), "the page says why in red")

    @staticmethod
    def find_report(root):
        if not os.path.isdir(root):
            return None
        for name in os.listdir(root):
            path = os.path.join(root, name, "report.json")
            if os.path.exists(path):
                return path
        return None

    def check_instrument(self, folder, result, plan, onset_range):
        takes = result["takes"]
        self.assertEqual(len(takes), len(KEYS) * 3, "every planned take is there")
        self.assertEqual(sorted({t["key"] for t in takes}), KEYS)
        for take in takes:
            self.assertTrue(os.path.exists(os.path.join(folder, take["file"])), take["file"])
            self.assertFalse(take.get("silent"), take)
            self.assertIsNotNone(take.get("cents"), take)
            self.assertLess(abs(take["cents"]), 10.0, "in tune: %s" % take)

        for key in KEYS:
            levels = [t["levelDb"] for t in sorted((t for t in takes if t["key"] == key), key=lambda t: t["velocity"])]
            self.assertEqual(levels, sorted(levels), "louder with velocity on key %d: %s" % (key, levels))
            self.assertGreater(levels[-1] - levels[0], 3.0)

        names = os.listdir(folder)
        self.assertTrue(any(n.endswith(".sfz") for n in names), names)
        self.assertTrue(any(n.endswith(".dspreset") for n in names), names)

        # Each take begins where its note does: its sound starts the pre-margin (5 ms) into the
        # file, from where it leaves the silence before it.
        for take in takes:
            rate, audio = fx.read_wav(os.path.join(folder, take["file"]))
            mono = np.abs(audio).max(axis=1) if audio.ndim > 1 else np.abs(audio)
            sound = int(np.flatnonzero(mono > 1e-3 * mono.max())[0])
            print("%s: sound from %.2f ms" % (os.path.basename(take["file"]), 1000 * sound / rate))
            self.assertTrue(onset_range[0] <= sound / rate <= onset_range[1],
                            "%s: the take starts at its note (sound from %.2f ms)" % (take["file"], 1000 * sound / rate))

    def check_midi(self, dump_log, plan):
        with open(dump_log) as f:
            text = f.read()
        ons = [(int(m.group(1)), int(m.group(2), 16), int(m.group(3), 16))
               for m in re.finditer(r"^\s*(\d+):\s*9([0-9a-f])\s+([0-9a-f]{2})\s", text, re.M)]
        notes = sorted(plan["calibration"] + [plan["warmUp"]] + plan["takes"], key=lambda n: n["time"])
        self.assertEqual([(0, n["key"]) for n in notes], [(channel, key) for _, channel, key in ons],
                         "every note-on reached the monitor, in order, on channel 1:\n" + text[:2000])
        self.assertEqual(text.count("note off"), len(notes), "every note was let go")
        # The monitor's own clock skips the cycles it missed when the server runs late (the
        # dummy backend on a loaded machine does), so the timing is checked on the takes.


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: test_sampling_page.py PATH_TO_CORVEL_APP")
    APP = sys.argv.pop(1)
    for tool in ("jackd", "fluidsynth", "jack_midi_dump", "jalv", "lv2info", "Xvfb", "xdotool", "openbox"):
        if shutil.which(tool) is None:
            print("SKIPPED: %s is not installed" % tool)
            sys.exit(77)
    unittest.main()
