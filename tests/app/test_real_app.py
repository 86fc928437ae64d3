"""The built standalone app for real: a JACK server (dummy backend), an X server with a small window
manager, clicks played into Corvel's inputs and its outputs recorded; closed the way a user closes
it; started again over a settings file full of garbage."""

import os
import signal
import sys
import time
import unittest
import xml.etree.ElementTree as ElementTree

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import audio_fixtures as fx  # noqa: E402
from session import Session  # noqa: E402

APP = ""
RATE = 48000
CORVEL_PORTS = ["Corvel:in_1", "Corvel:in_2", "Corvel:out_1", "Corvel:out_2"]


def click_track(path, seconds=3.0, clicks=(0.5, 1.2, 1.9, 2.6), amplitude=0.5):
    """Short decaying clicks, left and right slightly different, as 24-bit PCM."""
    n = int(seconds * RATE)
    left = np.zeros(n)
    t = np.arange(int(0.01 * RATE)) / RATE
    shape = amplitude * np.exp(-t / 0.002) * np.sin(2 * np.pi * 1000 * t + 0.9)
    for c in clicks:
        a = int(c * RATE)
        left[a:a + len(shape)] += shape
    right = -0.8 * left
    fx.write_wav(path, RATE, np.stack([left, right], axis=1), width=3)
    return np.stack([left, right], axis=1)


def find_clicks(channel, threshold=0.05, min_gap=0.2):
    starts, last = [], -10**9
    for i in np.flatnonzero(np.abs(channel) > threshold):
        if i - last > min_gap * RATE:
            starts.append(int(i))
        last = i
    return starts


class RealApp(unittest.TestCase):
    def test_input_passes_through_at_unity_gain_and_settings_are_kept(self):
        with Session(APP) as s:
            s.start_app()
            s.wait_for_ports(CORVEL_PORTS)
            window = s.window_id()
            time.sleep(1.0)

            played = click_track(os.path.join(s.scratch, "clicks.wav"))
            s.play_and_record(os.path.join(s.scratch, "clicks.wav"), os.path.join(s.scratch, "out.wav"), seconds=5)
            rate, recorded = fx.read_wav(os.path.join(s.scratch, "out.wav"))
            self.assertEqual(rate, RATE)

            # Every click comes out, sample for sample, on both channels (24-bit files: one step).
            expected_starts = find_clicks(played[:, 0])
            got_starts = find_clicks(recorded[:, 0])
            self.assertEqual(len(got_starts), len(expected_starts), "clicks out: %s" % got_starts)
            for exp, got in zip(expected_starts, got_starts):
                for ch in (0, 1):
                    segment_in = played[exp - 50:exp + 500, ch]
                    error = min(np.max(np.abs(recorded[got + shift - 50:got + shift + 500, ch] - segment_in))
                                for shift in range(-3, 4))
                    self.assertLess(error, 2.0 / (1 << 23), "channel %d is not passed through at unity gain" % ch)

            self.assertTrue(s.app_running())
            s.close_window_with_button(window)
            self.assertEqual(s.wait_app_exit(), 0, s.log("corvel"))

            # audioSetup stays empty while the default device is in use; it is written all the same.
            values = s.settings_values()
            for key in ("audioSetup", "filterState", "windowX", "windowY"):
                self.assertIn(key, values, "settings file lacks %s" % key)

    def test_audio_settings_panel_on_the_jack_server(self):
        with Session(APP) as s:
            s.start_app(NO_AT_BRIDGE="1")
            s.wait_for_ports(CORVEL_PORTS)
            window = s.window_id()
            time.sleep(1.0)

            # One click, after a second of silence, played into input 2 only.
            t = np.arange(int(0.01 * RATE)) / RATE
            click = 0.5 * np.exp(-t / 0.002) * np.sin(2 * np.pi * 1000 * t + 0.9)
            mono = np.zeros((int(2.5 * RATE), 1))
            mono[int(1.2 * RATE):int(1.2 * RATE) + len(click), 0] = click
            source = os.path.join(s.scratch, "click.wav")
            fx.write_wav(source, RATE, mono, width=3)

            def outputs(name):
                out = s.play_into_ports(source, os.path.join(s.scratch, name), 4, ["Corvel:in_2"])
                return fx.read_wav(out)[1]

            def connections():
                listing = s._run(["jack_lsp", "-c"]).stdout
                blocks, current = {}, None
                for line in listing.splitlines():
                    if line.startswith(" ") or line.startswith("\t"):
                        blocks[current].append(line.strip())
                    else:
                        current = line.strip()
                        blocks[current] = []
                return blocks

            # SETTINGS lists the JACK device and its channels; choosing channel 2 makes it the only one.
            s.click_in_window(window, 629, 37)
            time.sleep(0.6)
            s.click_in_window(window, 400, 171)
            time.sleep(0.6)
            s.screenshot(os.path.join(s.scratch, "channel-menu.png"))
            s.key("Down")
            s.key("Down")
            s.key("Return")
            time.sleep(1.0)
            links = connections()
            self.assertEqual(links.get("Corvel:in_2"), ["system:capture_2"], links)
            self.assertFalse([p for p in links.get("Corvel:in_1", []) if p.startswith("system:")], links)

            # The one active channel is what the engine hears, on both of its inputs (the framework
            # feeds a single device channel to all of them); input 1 stays unconnected.
            recorded = outputs("one-channel.wav")
            self.assertFalse([p for p in connections().get("Corvel:in_1", [])], "input 1 stays inactive")
            for side in (0, 1):
                heard = find_clicks(recorded[:, side])
                self.assertEqual(len(heard), 1, "the click on input 2 comes through: %s" % heard)
                self.assertAlmostEqual(float(np.max(np.abs(recorded[:, side]))), float(np.max(np.abs(click))), delta=0.002)

            # "Mute audio input": the framework's strip appears and the engine hears silence.
            s.click_in_window(window, 183, 108)
            _wait = time.time() + 5
            while s.window_geometry(window)[3] != 334 and time.time() < _wait:
                time.sleep(0.1)
            self.assertEqual(s.window_geometry(window)[3], 334, "the muted-input strip is 30 pixels high")
            s.screenshot(os.path.join(s.scratch, "muted.png"), window)
            self.assertLess(np.max(np.abs(outputs("muted.wav"))), 1e-6)

            # Unticked (the strip pushed the editor 30 pixels down): strip gone, input back.
            s.click_in_window(window, 183, 138)
            _wait = time.time() + 5
            while s.window_geometry(window)[3] != 304 and time.time() < _wait:
                time.sleep(0.1)
            self.assertEqual(s.window_geometry(window)[3], 304)
            self.assertEqual(len(find_clicks(outputs("unmuted.wav")[:, 0])), 1)

            s.click_in_window(window, 547, 252)  # OK
            time.sleep(0.5)
            s.close_window_with_button(window)
            self.assertEqual(s.wait_app_exit(), 0, s.log("corvel"))

    def test_without_a_display_audio_runs_and_a_termination_request_quits_cleanly(self):
        with Session(APP, window_manager=False) as s:
            # Without an editor nothing unmutes the input, so this settings file does (as a user
            # who unmuted it in an earlier session with a window would have).
            os.makedirs(os.path.dirname(s.settings_file()), exist_ok=True)
            with open(s.settings_file(), "w") as f:
                f.write('<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES>\n'
                        '  <VALUE name="shouldMuteInput" val="0"/>\n</PROPERTIES>\n')

            # An X display that does not exist (JUCE would fall back to :0 if DISPLAY were unset).
            s.start_app(DISPLAY=":65000")
            s.wait_for_ports(CORVEL_PORTS)
            time.sleep(1.0)

            played = click_track(os.path.join(s.scratch, "clicks.wav"))
            _, recorded = fx.read_wav(s.play_and_record(os.path.join(s.scratch, "clicks.wav"),
                                                        os.path.join(s.scratch, "out.wav"), seconds=5))
            self.assertEqual(len(find_clicks(recorded[:, 0])), len(find_clicks(played[:, 0])))
            self.assertTrue(s.app_running())

            s.app.send_signal(signal.SIGTERM)
            self.assertEqual(s.wait_app_exit(), 0, s.log("corvel"))
            values = s.settings_values()
            self.assertIn("filterState", values)
            self.assertNotIn("windowX", values, "no window was made")

    def test_a_garbage_settings_file_gives_defaults_not_a_crash(self):
        with Session(APP) as s:
            os.makedirs(os.path.dirname(s.settings_file()), exist_ok=True)
            with open(s.settings_file(), "wb") as f:
                f.write(os.urandom(3000) + b"<PROPERTIES><VALUE name='filterState' val='%%%'")

            s.start_app()
            s.wait_for_ports(CORVEL_PORTS)
            window = s.window_id()
            time.sleep(1.5)
            self.assertTrue(s.app_running(), s.log("corvel"))
            _, _, width, height = s.window_geometry(window)
            self.assertEqual((width, height), (700, 304))

            s.close_window_with_button(window)
            self.assertEqual(s.wait_app_exit(), 0, s.log("corvel"))
            root = ElementTree.parse(s.settings_file()).getroot()
            self.assertEqual(root.tag, "PROPERTIES")


if __name__ == "__main__":
    if len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
        APP = os.path.abspath(sys.argv.pop(1))
    if not APP:
        sys.exit("usage: test_real_app.py PATH_TO_CORVEL_APP [unittest args]")
    unittest.main(verbosity=2)
