"""Corvel end to end, as a musician meets it: the standalone app on a JACK server with a real
instrument played into it, the save dialog, a restart; bad days; and the plug-ins in real hosts.

Paths come from the environment: CORVEL_APP, CORVEL_LV2_DIR, CORVEL_VST3, CORVEL_VST3_HOST and
CORVEL_STATE_WITH_TAKES (the tool that writes a plug-in state holding real takes).
With CORVEL_E2E_OUTPUT set, the screenshots are kept there (the README's picture is one)."""

import glob
import hashlib
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, HERE)
import audio_fixtures as fx  # noqa: E402
import instrument  # noqa: E402
from session import Session, SessionError, _wait_for  # noqa: E402

APP = os.environ.get("CORVEL_APP", "")
LV2_DIR = os.environ.get("CORVEL_LV2_DIR", "")
VST3 = os.environ.get("CORVEL_VST3", "")
VST3_HOST = os.environ.get("CORVEL_VST3_HOST", "")
STATE_WITH_TAKES = os.environ.get("CORVEL_STATE_WITH_TAKES", "")
OUTPUT = os.environ.get("CORVEL_E2E_OUTPUT", "")
LV2_URI = "https://corvel.invalid/plugins/corvel"
RATE = 48000
PORTS = ["Corvel:in_1", "Corvel:in_2", "Corvel:out_1", "Corvel:out_2"]

# The editor's fixed layout (700 x 304), as a user sees it.
LISTEN = (62, 93)
CLEAR = (62, 132)
SAVE = (542, 37)
LOGO = (83, 39)
VELOCITY_DOWN = (17, 210)
ROUND_ROBIN_DOWN = (17, 249)
MATRIX_FRAME = (139, 150)
CELL_W, CELL_H, GAP = (552 - 5 * 552 / 532 * 4) / 6, (191 - 552 / 532 * 4) / 2, 552 / 532 * 4


def cell_centre(column, row):
    return int(141 + column * (CELL_W + GAP) + CELL_W / 2), int(76 + row * (CELL_H + GAP) + CELL_H / 2)


def near(rgb, expected, tolerance=12):
    return max(abs(a - b) for a, b in zip(rgb, expected)) <= tolerance


def keep(path, name):
    if OUTPUT:
        os.makedirs(OUTPUT, exist_ok=True)
        shutil.copyfile(path, os.path.join(OUTPUT, name))


def answer(s, title, key):
    """Answers the message box of that title with a key (Return: its first button)."""
    box = s.window_id(timeout=20, name=title)
    s._run(["xdotool", "windowactivate", "--sync", box], check=False)
    time.sleep(0.3)
    s.key(key)
    s.wait_window_gone(title)


JUCE_BASE64 = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"


def juce_base64(data):
    """juce::MemoryBlock::toBase64Encoding, as JUCE's LV2 wrapper stores a state."""
    value = int.from_bytes(data, "little")
    return "%d.%s" % (len(data), "".join(JUCE_BASE64[(value >> (6 * i)) & 63] for i in range((len(data) * 8 + 5) // 6)))


def editor_window(s):
    """The X window of Corvel's editor (700 x 304) inside a host's window, or None."""
    for line in s._run(["xwininfo", "-root", "-tree"]).stdout.splitlines():
        parts = line.split()
        if parts and parts[0].startswith("0x") and " 700x304+" in line:
            return parts[0]
    return None


def cell_has_text(s, png, column, row):
    """Whether a cell shows its level: light text on the cell's dark fill."""
    x, y = cell_centre(column, row)
    raw = subprocess.run(["convert", png, "-crop", "60x30+%d+%d" % (x - 30, y - 15), "+repage", "-depth", "8", "rgb:-"],
                         capture_output=True, check=True, stdin=subprocess.DEVNULL).stdout
    rgb = np.frombuffer(raw, dtype=np.uint8).reshape(-1, 3).astype(int)
    return bool(np.any(np.min(rgb, axis=1) > 150))


def red_pixels(png, x, y, w, h):
    """How many pixels of a warning icon's red are in that part of a screenshot."""
    raw = subprocess.run(["convert", png, "-crop", "%dx%d+%d+%d" % (w, h, max(0, x), max(0, y)), "+repage", "-depth", "8", "rgb:-"],
                         capture_output=True, check=True, stdin=subprocess.DEVNULL).stdout
    rgb = np.frombuffer(raw, dtype=np.uint8).reshape(-1, 3).astype(int)
    return int(np.sum((rgb[:, 0] > rgb[:, 1] + 40) & (rgb[:, 0] > rgb[:, 2] + 40)))


def changed_pixels(a, b, x, y, w, h):
    """How many pixels differ between two screenshots in that part of them."""
    def crop(png):
        raw = subprocess.run(["convert", png, "-crop", "%dx%d+%d+%d" % (w, h, max(0, x), max(0, y)), "+repage", "-depth", "8", "rgb:-"],
                             capture_output=True, check=True, stdin=subprocess.DEVNULL).stdout
        return np.frombuffer(raw, dtype=np.uint8).reshape(-1, 3).astype(int)
    return int(np.sum(np.max(np.abs(crop(a) - crop(b)), axis=1) > 30))


def takes_folder(s):
    return os.path.join(s.home, ".Corvel", "Takes")


def kept_takes(s):
    """How many takes the app's takes folder holds (its index), 0 without one."""
    index = os.path.join(takes_folder(s), "takes.json")
    if not os.path.exists(index):
        return 0
    with open(index) as f:
        return len(json.load(f)["takes"])


def wait_for_set(folder, base, wavs, what="the saved set"):
    """Waits until a save has written its whole set: the takes and both instrument files, with no
    file still under its hidden temporary name. The takes come first, so their count alone would
    let a test read, compare or kill before the set is whole."""
    def whole():
        names = os.listdir(folder)
        return (not any(name.startswith(".") for name in names)
                and len(glob.glob(os.path.join(glob.escape(folder), glob.escape(base) + "_v*.wav"))) == wavs
                and all(base + ending in names for ending in (".sfz", ".dspreset")))
    _wait_for(whole, 20, what)


def file_digests(folder):
    digests = {}
    for path in sorted(glob.glob(os.path.join(folder, "*"))):
        with open(path, "rb") as f:
            digests[os.path.basename(path)] = hashlib.sha256(f.read()).hexdigest()
    return digests


class App:
    """The running app in a session, driven the way a user drives it."""

    def __init__(self, session):
        self.s = session
        self.s.start_app(NO_AT_BRIDGE="1")
        self.s.wait_for_ports(PORTS)
        self.window = self.s.window_id()
        time.sleep(1.0)

    def click(self, point):
        self.s.click_in_window(self.window, *point)
        time.sleep(0.25)

    def shot(self, name):
        path = os.path.join(self.s.scratch, name)
        self.s.screenshot(path, self.window)
        keep(path, name)
        return path

    def pixel(self, png, point):
        return self.s.pixel(png, *point)

    def save_into(self, folder, base):
        """SAVE as folder/base.wav into a new folder; returns the folder once the WAV files are there."""
        os.makedirs(folder)
        self.save_as(os.path.join(folder, base + ".wav"))
        _wait_for(lambda: glob.glob(os.path.join(folder, base + "_v*.wav")), 20, "the saved files")
        time.sleep(0.5)
        return folder

    def save_as(self, target, wait=True):
        """SAVE, then the native dialog: type the file name and confirm (and wait for the dialog
        to go, unless the caller watches for that itself)."""
        # Whether the dialog's process runs tells a click the app ignored from a dialog that never mapped.
        def what_runs():
            return self.s._run(["pgrep", "-a", "zenity"], check=False).stdout or "no zenity running\n"

        self.click(SAVE)
        try:
            dialog = self.s.window_id(timeout=15, name="^Save autosamples as$")
        except SessionError:
            # A user whose click brought nothing clicks again: so does the test, and says so, so
            # that a lost click shows in the log without hiding what the test is about.
            print("no save dialog 15 s after SAVE (%s), clicking again" % what_runs().strip(), file=sys.stderr)
            self.click(SAVE)
            try:
                dialog = self.s.window_id(timeout=30, name="^Save autosamples as$")
            except SessionError as missing:
                raise SessionError("%s\n%sCorvel's log:\n%s" % (missing, what_runs(), self.s.log("corvel"))) from None
        self.s._run(["xdotool", "windowactivate", "--sync", dialog], check=False)
        time.sleep(0.5)
        self.s.key("ctrl+a")
        self.s.type_text(target)
        time.sleep(0.2)
        self.s.key("Return")
        if wait:
            self.s.wait_window_gone("^Save autosamples as$")

    def close(self):
        self.s.close_window_with_button(self.window)
        return self.s.wait_app_exit()


class MusicianSession(unittest.TestCase):
    def test_listen_play_preview_save_resize_and_restart(self):
        with Session(APP) as s:
            app = App(s)
            notes_wav = os.path.join(s.scratch, "piano.wav")
            notes = instrument.render(notes_wav, RATE)
            _, rendered = fx.read_wav(notes_wav)
            note_peaks = fx.note_peaks(rendered, RATE, [n[0] for n in notes], instrument.SPACING - 0.1)
            self.assertTrue(all(p > 0.03 for p in note_peaks[:12]), "every note must reach the threshold: %s" % note_peaks)

            # LISTEN, at its place on the screen; the matrix wears the red frame.
            app.click(LISTEN)
            listening = app.shot("listening.png")
            self.assertTrue(near(app.pixel(listening, MATRIX_FRAME), (129, 42, 42)), app.pixel(listening, MATRIX_FRAME))

            s.play_and_record(notes_wav, os.path.join(s.scratch, "session.wav"), seconds=int(instrument.duration()) + 1)

            # Twelve notes fill the 6 x 2 matrix and listening stops by itself: no frame any more.
            full = app.shot("corvel.png")
            self.assertTrue(near(app.pixel(full, MATRIX_FRAME), (0, 0, 0), 4), app.pixel(full, MATRIX_FRAME))
            for column in range(6):
                for row in range(2):
                    colour = app.pixel(full, cell_centre(column, row))
                    self.assertGreater(max(colour), 20, "cell %d,%d looks empty" % (column, row))

            # Press a filled cell: its sample comes out at 0.85 on top of the (silent) input.
            preview = os.path.join(s.scratch, "preview.wav")
            recorder = subprocess.Popen(["jack-record", "-n", "2", "-f", str(0x10003), "-p", "Corvel:out_%d", "-t", "3", preview],
                                        env=s.env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
            time.sleep(0.7)
            app.click(cell_centre(2, 0))
            recorder.wait(30)

            # SAVE into a folder, as kick.wav.
            takes = os.path.join(s.scratch, "takes")
            os.makedirs(takes)
            app.save_as(os.path.join(takes, "kick.wav"))
            wait_for_set(takes, "kick", 12)
            expected = ["kick_v%02d_rr%02d.wav" % (v, r) for v in range(1, 7) for r in (1, 2)]
            self.assertEqual(sorted(os.listdir(takes)), ["kick.dspreset", "kick.sfz"] + expected)

            peaks = {}
            for name in expected:
                path = os.path.join(takes, name)
                self.assertEqual(fx.wav_sample_width(path), 3, name)
                rate, audio = fx.read_wav(path)
                self.assertEqual(rate, RATE)
                peaks[name] = float(np.max(np.abs(audio)))
            column_peaks = [max(peaks["kick_v%02d_rr01.wav" % v], peaks["kick_v%02d_rr02.wav" % v]) for v in range(1, 7)]
            self.assertEqual(column_peaks, sorted(column_peaks), "peaks must rise from column to column: %s" % column_peaks)
            self.assertLess(column_peaks[0] * 2, column_peaks[-1])

            _, recorded = fx.read_wav(preview)
            _, cell = fx.read_wav(os.path.join(takes, "kick_v03_rr01.wav"))
            start = int(np.flatnonzero(np.abs(recorded[:, 0]) > 0.005)[0])
            ref_start = int(np.flatnonzero(np.abs(cell[:, 0]) > 0.005 / 0.85)[0])
            best = None
            for shift in range(-4, 5):
                a = start + shift - ref_start
                if a < 0:
                    continue
                segment = recorded[a:a + len(cell)]
                n = min(len(segment), len(cell))
                gain = float(np.dot(segment[:n, 0], cell[:n, 0]) / np.dot(cell[:n, 0], cell[:n, 0]))
                difference = np.max(np.abs(segment[:n] - 0.85 * cell[:n]), axis=1)
                # Sample for sample over the note's first 0.3 s; over the rest a frame that
                # jack-record dropped under load would shift the tail, so only the gain counts there.
                head = int(0.3 * RATE)
                residual = (float(np.max(difference[:head])), float(np.max(difference)), int(np.argmax(difference)))
                if best is None or residual[0] < best[1][0]:
                    best = (gain, residual)
            self.assertAlmostEqual(best[0], 0.85, delta=0.002)
            self.assertLess(best[1][0], 1e-4, "the preview is the take at 0.85 (whole clip: %.5f at sample %d)" % best[1][1:])

            # A bad day: a folder that cannot be written. A warning, no file lost, controls usable.
            before = file_digests(takes)
            app.save_as("/proc/kick.wav")
            warning = s.window_id(timeout=20, name="^Save$")
            keep(s.screenshot(os.path.join(s.scratch, "save-warning.png")), "save-warning.png")
            s._run(["xdotool", "windowactivate", "--sync", warning], check=False)
            s.key("Return")
            s.wait_window_gone("^Save$")
            self.assertEqual(file_digests(takes), before)
            self.assertTrue(s.app_running())

            # The logo opens the about panel over the content band; a click closes it.
            plain = app.shot("before-about.png")
            app.click(LOGO)
            time.sleep(1.0)
            about = app.shot("about.png")
            self.assertLess(sum(app.pixel(about, (20, 100))), sum(app.pixel(plain, (20, 100))), "the band is dimmed")
            self.assertEqual(app.pixel(about, (350, 10)), app.pixel(plain, (350, 10)), "the header is not")
            app.click((400, 150))
            time.sleep(1.0)
            self.assertEqual(app.pixel(app.shot("after-about.png"), (20, 100)), app.pixel(plain, (20, 100)))

            # VELOCITY down to 3 and ROUND-ROBIN down to 1.
            for _ in range(3):
                app.click(VELOCITY_DOWN)
            app.click(ROUND_ROBIN_DOWN)
            small = app.shot("small-matrix.png")
            self.assertTrue(near(app.pixel(small, cell_centre(3, 0)), (9, 11, 15), 3))
            self.assertTrue(near(app.pixel(small, cell_centre(0, 1)), (9, 11, 15), 3))
            self.assertFalse(near(app.pixel(small, cell_centre(2, 0)), (9, 11, 15), 3))

            where = s.window_geometry(app.window)
            self.assertEqual(app.close(), 0, s.log("corvel"))

            # Started again: a 3 x 1 matrix, in the same place.
            again = App(s)
            self.assertEqual(s.window_geometry(again.window), where)
            restarted = again.shot("restarted.png")
            for column in range(6):
                for row in range(2):
                    inactive = column >= 3 or row >= 1
                    self.assertEqual(near(again.pixel(restarted, cell_centre(column, row)), (9, 11, 15), 3), inactive,
                                     "cell %d,%d after the restart" % (column, row))
            self.assertEqual(again.close(), 0, s.log("corvel"))


class SessionSteps:
    """What the tests below do to the app: a metronome as the instrument, JACK connections, cells
    counted on the screen, captions read."""

    def start_metronome(self, s, bpm=120):
        """jack_metro: 50 ms beeps at 0.5, a hit source that keeps running; returns its port."""
        s._spawn("metro", ["jack_metro", "-n", "metro", "-b", str(bpm), "-f", "880", "-A", "0.5", "-D", "50"])
        port = "metro:%d_bpm" % bpm
        s.wait_for_ports([port])
        return port

    def connect(self, s, source, *destinations):
        for destination in destinations:
            s._run(["jack_connect", source, destination])

    def connections(self, s):
        blocks, current = {}, None
        for line in s._run(["jack_lsp", "-c"]).stdout.splitlines():
            if line[:1] in (" ", "\t"):
                blocks[current].append(line.strip())
            else:
                current = line.strip()
                blocks[current] = []
        return blocks

    def filled_cells(self, app, name):
        """Cells brighter than they were when the app started empty (a filled cell is lit)."""
        if not hasattr(app, "empty_cells"):
            empty = app.shot("empty.png")
            app.empty_cells = {(c, r): sum(app.pixel(empty, cell_centre(c, r))) for c in range(6) for r in range(2)}
            return 0
        shot = app.shot(name)
        return sum(1 for (c, r), dark in app.empty_cells.items() if sum(app.pixel(shot, cell_centre(c, r))) > 1.3 * dark + 6)

    def caption_is_red(self, app, name):
        """Whether the strip under the matrix shows red text (the device-gone caption)."""
        shot = app.shot(name)
        raw = subprocess.run(["convert", shot, "-crop", "372x14+231+277", "+repage", "-depth", "8", "rgb:-"],
                             capture_output=True, check=True, stdin=subprocess.DEVNULL).stdout
        rgb = np.frombuffer(raw, dtype=np.uint8).reshape(-1, 3).astype(int)
        return bool(np.any((rgb[:, 0] > 150) & (rgb[:, 1] < 140) & (rgb[:, 2] < 120)))

    def caption_is_blue(self, app, name):
        """Whether the strip under the matrix shows the light blue of a notice (or of a full matrix)."""
        shot = app.shot(name)
        raw = subprocess.run(["convert", shot, "-crop", "372x14+231+277", "+repage", "-depth", "8", "rgb:-"],
                             capture_output=True, check=True, stdin=subprocess.DEVNULL).stdout
        rgb = np.frombuffer(raw, dtype=np.uint8).reshape(-1, 3).astype(int)
        return bool(np.any((rgb[:, 2] > 150) & (rgb[:, 0] < 170) & (rgb[:, 2] > rgb[:, 0] + 40)))

    def quit_keeping_takes(self, s, app):
        """Takes are kept on disk: the close button quits without a question."""
        s.close_window_with_button(app.window)
        return s.wait_app_exit()

    def listening(self, app, name):
        return near(app.pixel(app.shot(name), MATRIX_FRAME), (129, 42, 42))

    def fill(self, app, cells):
        """LISTEN until the matrix holds that many takes (the metronome plays), then STOP."""
        self.filled_cells(app, "empty.png")
        app.click(LISTEN)
        _wait_for(lambda: self.filled_cells(app, "filling.png") >= cells, 30, "%d takes" % cells, interval=0.5)
        if self.listening(app, "filled.png"):
            app.click(LISTEN)



class BadDays(SessionSteps, unittest.TestCase):
    """What a musician meets on a bad day: a set saved twice under one name, quitting at the wrong
    moment, the input channel changed with another program connected, the JACK server gone."""

    def test_a_set_saved_twice_under_one_name_is_replaced_whole_and_only_when_confirmed(self):
        with Session(APP) as s:
            app = App(s)
            self.connect(s, self.start_metronome(s), "Corvel:in_1", "Corvel:in_2")
            app.click(LISTEN)
            _wait_for(lambda: not self.listening(app, "twelve.png"), 30, "a full matrix", interval=0.5)

            takes = os.path.join(s.scratch, "takes")
            os.makedirs(takes)
            app.save_as(os.path.join(takes, "m.wav"))
            wait_for_set(takes, "m", 12)
            stranger = os.path.join(takes, "m_v01_rr01 copy.wav")
            shutil.copyfile(os.path.join(takes, "m_v01_rr01.wav"), stranger)
            first = file_digests(takes)

            # Three takes at 3 x 1, saved under the same name: the editor asks, naming the files.
            app.click(CLEAR)
            for _ in range(3):
                app.click(VELOCITY_DOWN)
            app.click(ROUND_ROBIN_DOWN)
            app.click(LISTEN)
            _wait_for(lambda: not self.listening(app, "three.png"), 30, "a full 3 x 1 matrix", interval=0.5)

            app.click(SAVE)
            dialog = s.window_id(timeout=30, name="^Save autosamples as$")
            s._run(["xdotool", "windowactivate", "--sync", dialog], check=False)
            time.sleep(0.5)
            s.key("Return")  # the dialog starts with the last save's name
            box = s.window_id(timeout=20, name="^Replace the set\\?$")
            keep(s.screenshot(os.path.join(s.scratch, "replace-question.png")), "replace-question.png")
            self.assertTrue(box)
            answer(s, "^Replace the set\\?$", "Escape")
            time.sleep(1.0)
            self.assertEqual(file_digests(takes), first, "Cancel leaves the first set alone")

            # Replace: the new set whole, nothing of the old one beside it, the stranger kept.
            app.save_as(os.path.join(takes, "m.wav"))
            answer(s, "^Replace the set\\?$", "Return")
            expected = ["m.dspreset", "m.sfz", "m_v01_rr01 copy.wav", "m_v01_rr01.wav", "m_v02_rr01.wav", "m_v03_rr01.wav"]
            _wait_for(lambda: sorted(os.listdir(takes)) == expected, 20, "the replaced set: %s" % sorted(os.listdir(takes)))
            self.assertEqual(file_digests(takes)["m_v01_rr01 copy.wav"], first["m_v01_rr01 copy.wav"])
            self.assertEqual(app.close(), 0, s.log("corvel"))

    def test_quitting_keeps_the_takes_and_waits_for_a_save(self):
        with Session(APP) as s:
            app = App(s)
            self.connect(s, self.start_metronome(s), "Corvel:in_1", "Corvel:in_2")
            self.fill(app, 3)

            # Unsaved takes, but kept on disk: the close button quits at once, and they come back.
            self.assertEqual(self.quit_keeping_takes(s, app), 0, s.log("corvel"))
            app = App(s)
            self.assertGreaterEqual(kept_takes(s), 3)

            # The close button pressed right after confirming the save dialog waits for the save,
            # which is whole.
            self.connect(s, "metro:120_bpm", "Corvel:in_1", "Corvel:in_2")
            takes = os.path.join(s.scratch, "quick")
            os.makedirs(takes)
            app.save_as(os.path.join(takes, "quick.wav"), wait=False)
            # The close button the moment the dialog is gone (it covers the button until then).
            s.wait_window_gone("^Save autosamples as$", timeout=10, interval=0.01)
            s.close_window_with_button(app.window)
            self.assertEqual(s.wait_app_exit(), 0, s.log("corvel"))
            saved = glob.glob(os.path.join(takes, "quick_v*.wav"))
            self.assertGreaterEqual(len(saved), 3, os.listdir(takes))
            self.assertTrue(os.path.exists(os.path.join(takes, "quick.sfz")))

    def test_a_channel_change_keeps_other_programs_connections_and_capturing(self):
        with Session(APP) as s:
            app = App(s)
            metro = self.start_metronome(s)
            self.connect(s, metro, "Corvel:in_1", "Corvel:in_2")
            s._spawn("recorder", ["jack-record", "-n", "2", "-p", "Corvel:out_%d", "-t", "60", os.path.join(s.scratch, "out.wav")])
            _wait_for(lambda: len(self.connections(s).get("Corvel:out_2", [])) >= 2, 10, "the recorder's connections")
            before = self.connections(s)
            outside = {port: sorted(p for p in before.get(port, []) if not p.startswith("system:"))
                       for port in ("Corvel:in_1", "Corvel:in_2", "Corvel:out_1", "Corvel:out_2")}
            self.assertTrue(all(outside.values()), before)

            # SETTINGS: input channel 2 alone, then OK. The device restarts.
            app.click((629, 37))
            time.sleep(0.6)
            app.click((400, 171))
            time.sleep(0.6)
            s.key("Down")
            s.key("Down")
            s.key("Return")
            time.sleep(1.0)
            app.click((547, 252))
            time.sleep(1.0)

            after = self.connections(s)
            self.assertEqual(after.get("Corvel:in_2", [])[:1], ["system:capture_2"], after)
            for port, peers in outside.items():
                self.assertEqual(sorted(p for p in after.get(port, []) if not p.startswith("system:")), peers, port)

            # Hits still arrive: LISTEN captures them.
            self.fill(app, 2)
            self.assertEqual(self.quit_keeping_takes(s, app), 0, s.log("corvel"))

    def test_the_audio_server_goes_away_while_listening_and_comes_back(self):
        with Session(APP) as s:
            app = App(s)
            self.filled_cells(app, "empty.png")
            app.click(LISTEN)
            self.assertTrue(self.listening(app, "before-loss.png"))

            s.stop_jack()
            time.sleep(1.5)
            self.assertTrue(s.app_running(), s.log("corvel"))

            # The editor says the device is gone; listening is off; the editor still reacts.
            gone = app.shot("without-jack.png")
            self.assertFalse(near(app.pixel(gone, MATRIX_FRAME), (129, 42, 42)), "no red frame without a device")
            self.assertTrue(self.caption_is_red(app, "without-jack-caption.png"), "the device-gone caption")
            app.click(VELOCITY_DOWN)
            self.assertTrue(near(app.pixel(app.shot("without-jack-2.png"), cell_centre(5, 0)), (9, 11, 15), 3))

            # The server is back: the same setup opens by itself, listening goes on, hits are caught.
            s.start_jack()
            s.wait_for_ports(PORTS, timeout=30)
            _wait_for(lambda: self.listening(app, "back.png"), 15, "listening again", interval=0.5)
            self.assertFalse(self.caption_is_red(app, "with-jack-again.png"), "the caption is gone")
            self.connect(s, self.start_metronome(s), "Corvel:in_1", "Corvel:in_2")
            _wait_for(lambda: self.filled_cells(app, "after-return.png") >= 2, 30, "takes after the return", interval=0.5)
            self.assertEqual(self.quit_keeping_takes(s, app), 0, s.log("corvel"))

    def test_a_window_forced_to_another_size_keeps_the_designed_layout(self):
        """As a tiling window manager does: the editor keeps its size and place, black around it."""
        with Session(APP) as s:
            app = App(s)
            before = app.shot("designed-size.png")
            s._run(["xdotool", "windowsize", app.window, "900", "500"])
            _wait_for(lambda: s.window_geometry(app.window)[2:] == (900, 500), 10, "the forced size")
            around = ((720, 100), (450, 320), (880, 480))

            # The server exposes the new area at once; the app paints it when its message loop
            # gets there, which on a loaded machine can take longer than a fixed pause.
            def repainted():
                shot = app.shot("forced-size.png")
                return shot if all(near(app.pixel(shot, p), (0, 0, 0), 3) for p in around) else None

            try:
                forced = _wait_for(repainted, 10, "the area around the editor to be painted", interval=0.2)
            except SessionError:
                forced = app.shot("forced-size.png")
            for point in (LISTEN, SAVE, LOGO, cell_centre(0, 0), cell_centre(5, 1), (699, 303)):
                self.assertTrue(near(app.pixel(forced, point), app.pixel(before, point), 3), point)
            for point in around:
                self.assertTrue(near(app.pixel(forced, point), (0, 0, 0), 3), (point, app.pixel(forced, point)))
            self.assertEqual(app.close(), 0, s.log("corvel"))

    def test_settings_naming_a_device_that_is_gone(self):
        with Session(APP) as s:
            os.makedirs(os.path.dirname(s.settings_file()), exist_ok=True)
            with open(s.settings_file(), "w") as f:
                f.write('<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES>\n'
                        '  <VALUE name="audioSetup">\n'
                        '    <DEVICESETUP deviceType="JACK" audioOutputDeviceName="Vanished Interface"'
                        ' audioInputDeviceName="Vanished Interface" audioDeviceRate="44100" audioDeviceBufferSize="128"/>\n'
                        '  </VALUE>\n  <VALUE name="shouldMuteInput" val="0"/>\n</PROPERTIES>\n')
            app = App(s)
            self.assertTrue(s.app_running())
            app.click(LISTEN)
            self.assertTrue(near(app.pixel(app.shot("gone-device.png"), MATRIX_FRAME), (129, 42, 42)))
            self.assertEqual(app.close(), 0, s.log("corvel"))


class TakesSurvive(SessionSteps, unittest.TestCase):
    """Takes outlive the app: a kill at any moment, a full disk, a second instance, and the ways
    takes were lost before (CLEAR by a slip, takes beyond a smaller matrix)."""

    def kill(self, s):
        """kill -9, as a crash or a power cut would end it; then the JACK server drops its ports."""
        os.killpg(s.app.pid, signal.SIGKILL)
        s.app.wait(10)
        _wait_for(lambda: "Corvel:in_1" not in s.jack_ports(), 15, "the killed app's ports to go")

    def restart(self, s, before):
        app = App(s)
        app.empty_cells = before.empty_cells
        return app

    def test_a_kill_at_any_moment_loses_no_stored_take(self):
        with Session(APP) as s:
            app = App(s)
            self.connect(s, self.start_metronome(s), "Corvel:in_1", "Corvel:in_2")
            self.fill(app, 8)
            shown = self.filled_cells(app, "eight.png")
            _wait_for(lambda: kept_takes(s) >= shown, 10, "%d takes on disk" % shown)

            # A SAVE for reference, then kill -9: everything comes back, and saves the same bytes.
            first = os.path.join(s.scratch, "first")
            os.makedirs(first)
            app.save_as(os.path.join(first, "hit.wav"))
            wait_for_set(first, "hit", shown, "the reference save")
            self.kill(s)

            app = self.restart(s, app)
            self.assertEqual(self.filled_cells(app, "after-kill.png"), shown)
            self.assertTrue(self.caption_is_blue(app, "restored-caption.png"), "the editor says the takes came back")
            again = os.path.join(s.scratch, "again")
            os.makedirs(again)
            app.save_as(os.path.join(again, "hit.wav"))
            wait_for_set(again, "hit", shown, "the second save")
            self.assertEqual(file_digests(again), file_digests(first))

            # Killed during a SAVE: the takes are whole.
            during = os.path.join(s.scratch, "during")
            os.makedirs(during)
            app.save_as(os.path.join(during, "hit.wav"), wait=False)
            _wait_for(lambda: os.listdir(during), 20, "the save to start", interval=0.002)
            self.kill(s)
            app = self.restart(s, app)
            self.assertEqual(self.filled_cells(app, "after-save-kill.png"), shown)

            # Killed during a CLEAR (the takes are saved, so it does not ask): all of them or none.
            app.click(CLEAR)
            self.kill(s)
            app = self.restart(s, app)
            back = self.filled_cells(app, "after-clear-kill.png")
            self.assertIn(back, (0, shown))
            self.assertEqual(kept_takes(s), back)
            self.assertEqual(len(glob.glob(os.path.join(takes_folder(s), "*.take"))), back)
            self.assertEqual(self.quit_keeping_takes(s, app), 0, s.log("corvel"))

    def test_clear_asks_and_takes_beyond_a_smaller_matrix_are_not_lost(self):
        with Session(APP) as s:
            app = App(s)
            self.connect(s, self.start_metronome(s), "Corvel:in_1", "Corvel:in_2")
            self.fill(app, 10)
            _wait_for(lambda: kept_takes(s) >= 10, 10, "ten takes on disk")
            stored = kept_takes(s)

            # 2 x 2: SAVE writes four and says how many it leaves out.
            for _ in range(4):
                app.click(VELOCITY_DOWN)
            folder = os.path.join(s.scratch, "four")
            os.makedirs(folder)
            app.save_as(os.path.join(folder, "m.wav"))
            box = s.window_id(timeout=20, name="^Save$")
            keep(s.screenshot(os.path.join(s.scratch, "left-out.png")), "save-left-out.png")
            self.assertTrue(box)
            answer(s, "^Save$", "Return")
            self.assertEqual(len(glob.glob(os.path.join(folder, "m_v*.wav"))), 4)

            # CLEAR asks, counting the takes beyond the matrix; Cancel keeps them all.
            app.click(CLEAR)
            question = "^%d takes are not saved$" % (stored - 4)
            s.window_id(timeout=20, name=question)
            keep(s.screenshot(os.path.join(s.scratch, "clear-question.png")), "clear-question.png")
            answer(s, question, "Escape")
            time.sleep(0.5)
            self.assertEqual(kept_takes(s), stored)

            # Quit and start again: every take is back, the 2 x 2 matrix too.
            self.assertEqual(self.quit_keeping_takes(s, app), 0, s.log("corvel"))
            app = self.restart(s, app)
            self.assertEqual(kept_takes(s), stored)
            self.assertEqual(self.filled_cells(app, "two-by-two.png"), 4)

            # CLEAR, confirmed: the folder holds no take.
            app.click(CLEAR)
            answer(s, question, "Return")
            _wait_for(lambda: kept_takes(s) == 0, 10, "an empty takes folder")
            self.assertEqual(glob.glob(os.path.join(takes_folder(s), "*.take")), [])
            self.assertEqual(self.quit_keeping_takes(s, app), 0, s.log("corvel"))

    def test_a_full_disk_and_a_second_instance_keep_takes_in_memory_and_ask_before_quitting(self):
        with Session(APP) as s:
            # The takes folder on a file system of 96 KiB, in a mount space of the app's own.
            os.makedirs(takes_folder(s))
            s.app = s._spawn("corvel", ["unshare", "-m", "sh", "-c", 'mount -t tmpfs -o size=96k corvel-takes "$1" && exec "$2"',
                                        "sh", takes_folder(s), APP], env=s.env(NO_AT_BRIDGE="1"))
            s.wait_for_ports(PORTS)
            app = App.__new__(App)
            app.s, app.window = s, s.window_id()
            time.sleep(1.0)
            self.connect(s, self.start_metronome(s), "Corvel:in_1", "Corvel:in_2")
            self.filled_cells(app, "empty.png")
            app.click(LISTEN)

            # Once the disk is full the app says so, once, and goes on capturing in memory.
            s.window_id(timeout=40, name="^Takes not kept on disk$")
            keep(s.screenshot(os.path.join(s.scratch, "disk-full.png")), "takes-disk-full.png")
            answer(s, "^Takes not kept on disk$", "Return")
            _wait_for(lambda: not self.listening(app, "full-matrix.png"), 30, "a full matrix", interval=0.5)
            self.assertEqual(self.filled_cells(app, "twelve.png"), 12)
            time.sleep(1.0)
            self.assertRaises(Exception, s.window_id, timeout=1, name="^Takes not kept on disk$")

            # Quitting asks, as takes would be lost; Cancel keeps the app. The question's icon is
            # inside its box: around the box the screen is as it was before the box came.
            s._stop("metro")
            time.sleep(2.0)
            before = s.screenshot(os.path.join(s.scratch, "before-question.png"))
            s.close_window_with_button(app.window)
            question = "^12 takes are not saved$"
            box = s.window_id(timeout=20, name=question)
            time.sleep(0.7)
            full = s.screenshot(os.path.join(s.scratch, "quit-question.png"))
            keep(full, "quit-question.png")
            x, y, w, h = s.window_geometry(box)
            self.assertGreater(red_pixels(full, x, y, w, h), 300, "the icon is in the box")
            for band in ((x - 30, y - 30, w + 60, 30), (x - 30, y, 30, h), (x + w, y, 30, h)):
                self.assertEqual(changed_pixels(before, full, *band), 0, "around the box: %s" % (band,))
            answer(s, question, "Escape")
            time.sleep(0.5)
            self.assertTrue(s.app_running())
            s.close_window_with_button(app.window)
            answer(s, question, "Return")
            self.assertEqual(s.wait_app_exit(), 0, s.log("corvel"))

        with Session(APP) as s:
            first = App(s)
            second = s._spawn("corvel-2", [APP], env=s.env(NO_AT_BRIDGE="1"))
            s.window_id(timeout=30, name="^Takes kept in memory only$")
            answer(s, "^Takes kept in memory only$", "Return")
            self.assertIsNone(second.poll())
            self.assertTrue(s.app_running())
            s._stop("corvel-2")
            self.assertEqual(first.close(), 0, s.log("corvel"))


class ChannelsAndLooks(SessionSteps, unittest.TestCase):
    """The input channels chosen are the ones captured; a save says what it did; boxes look right."""

    def choose_input_channel(self, app, downs):
        """SETTINGS, the input channel list, that many steps down from "1 + 2: both", OK."""
        app.click((629, 37))
        time.sleep(0.6)
        app.click((400, 171))
        time.sleep(0.6)
        for _ in range(downs):
            app.s.key("Down")
        app.s.key("Return")
        time.sleep(1.0)
        app.click((547, 252))
        time.sleep(1.0)

    def channels_of(self, folder):
        files = sorted(glob.glob(os.path.join(folder, "*_v*.wav")))
        self.assertTrue(files, os.listdir(folder))
        return {fx.read_wav(f)[1].shape[1] for f in files}

    def test_one_input_channel_means_one_channel_also_after_a_restart(self):
        with Session(APP) as s:
            app = App(s)
            self.choose_input_channel(app, 1)   # "1: capture_1"
            _wait_for(lambda: os.path.exists(s.settings_file()) and s.settings_values().get("captureInputChannels") == "1", 15,
                      "the choice in the settings file")

            # Another program feeds the other port: nothing of it is captured.
            metro = self.start_metronome(s)
            self.connect(s, metro, "Corvel:in_2")
            self.filled_cells(app, "empty.png")
            app.click(LISTEN)
            time.sleep(3.0)
            self.assertEqual(self.filled_cells(app, "second-port-only.png"), 0)

            # On the chosen port it is, as mono.
            self.connect(s, metro, "Corvel:in_1")
            _wait_for(lambda: self.filled_cells(app, "chosen-port.png") >= 2, 30, "two takes", interval=0.5)
            app.click(LISTEN)
            self.assertEqual(self.channels_of(app.save_into(os.path.join(s.scratch, "one"), "one")), {1})
            taken = kept_takes(s)
            self.assertEqual(app.close(), 0, s.log("corvel"))

            # After a restart the choice holds: the panel shows it, and the other port is still ignored.
            again = App(s)
            again.empty_cells = app.empty_cells
            again.click((629, 37))
            time.sleep(0.8)
            keep(again.shot("settings-after-restart.png"), "settings-after-restart.png")
            again.click((466, 252))   # Cancel
            time.sleep(0.8)
            self.connect(s, metro, "Corvel:in_2")
            again.click(LISTEN)
            time.sleep(3.0)
            self.assertEqual(kept_takes(s), taken, "nothing of the other port is captured after the restart")
            self.assertEqual(s.settings_values().get("captureInputChannels"), "1")
            again.click(LISTEN)
            self.assertEqual(again.close(), 0, s.log("corvel"))

    def test_a_mono_source_on_both_inputs_is_saved_as_mono_and_the_save_is_confirmed(self):
        with Session(APP) as s:
            app = App(s)
            # "1 + 2: both", the second port on the JACK server's silent capture only.
            self.assertIn("system:capture_2", self.connections(s).get("Corvel:in_2", []))
            self.connect(s, self.start_metronome(s), "Corvel:in_1")
            self.fill(app, 2)
            self.assertEqual(self.channels_of(app.save_into(os.path.join(s.scratch, "mono"), "m")), {1})

            # The save is confirmed under the matrix (no box), in the caption's blue.
            shot = app.shot("save-confirmation.png")
            self.assertTrue(self.caption_is_blue(app, "save-confirmation-caption.png"))
            self.assertRaises(Exception, s.window_id, timeout=1, name="^Save$")
            keep(shot, "save-confirmation.png")
            self.assertEqual(app.close(), 0, s.log("corvel"))


class FrameworkDialog(unittest.TestCase):
    def test_save_works_with_the_frameworks_own_dialog(self):
        """Without zenity or kdialog on the PATH, JUCE shows its own modal file dialog."""
        with Session(APP) as s:
            s.start_app(NO_AT_BRIDGE="1", PATH="/nonexistent")
            s.wait_for_ports(PORTS)
            window = s.window_id()
            time.sleep(1.0)
            notes_wav = os.path.join(s.scratch, "three.wav")
            instrument.render(notes_wav, RATE, count=3)
            s.click_in_window(window, *LISTEN)
            s.play_and_record(notes_wav, os.path.join(s.scratch, "rec.wav"), seconds=int(instrument.duration(3)) + 1)

            def save_with_dialog(typed):
                s.click_in_window(window, *SAVE)
                dialog = s.window_id(timeout=20, name="^Save autosamples as$")
                x, y, w, h = s.window_geometry(dialog)
                if typed is not None:
                    s.click(x + w // 2, y + h - 63)      # the "file:" box
                    s.key("ctrl+a")
                    s.type_text(typed)
                    s.key("Return")                      # a path: the dialog goes to its folder
                    time.sleep(0.3)
                s.key("Return")                          # and saves
                s.wait_window_gone("^Save autosamples as$")

            # The first proposal saves into the documents folder as autosample_*.
            save_with_dialog(None)
            documents = os.path.join(s.home, "Documents")
            _wait_for(lambda: os.path.isdir(documents) and len(os.listdir(documents)) == 5, 20, "files in Documents")
            self.assertEqual(sorted(os.listdir(documents)),
                             ["autosample.dspreset", "autosample.sfz",
                              "autosample_v01_rr01.wav", "autosample_v01_rr02.wav", "autosample_v02_rr01.wav"])

            takes = os.path.join(s.scratch, "takes")
            os.makedirs(takes)
            save_with_dialog(os.path.join(takes, "snare.wav"))
            wait_for_set(takes, "snare", 3)
            self.assertEqual(sorted(os.listdir(takes)), ["snare.dspreset", "snare.sfz",
                                                         "snare_v01_rr01.wav", "snare_v01_rr02.wav", "snare_v02_rr01.wav"])

            # The next dialog starts where the last save went: accepting it asks before replacing.
            save_with_dialog(None)
            answer(s, "^Replace the set\\?$", "Escape")
            s.close_window_with_button(window)
            self.assertEqual(s.wait_app_exit(), 0, s.log("corvel"))


class PluginHosts(unittest.TestCase):
    def test_lv2_bundle_is_listed_and_passes_audio_in_jalv(self):
        env = dict(os.environ, LV2_PATH=LV2_DIR)
        info = subprocess.run(["lv2info", LV2_URI], env=env, capture_output=True, text=True, stdin=subprocess.DEVNULL)
        self.assertEqual(info.returncode, 0, info.stderr)
        for port in ("Audio In 1", "Audio In 2", "Audio Out 1", "Audio Out 2"):
            self.assertIn(port, info.stdout)
        self.assertIn("lv2core#AudioPort", info.stdout)

        with Session("/bin/true", window_manager=False) as s:
            jalv = subprocess.Popen(["jalv", "-n", "corvel-lv2", "-x", LV2_URI], env=s.env(LV2_PATH=LV2_DIR),
                                    stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                    start_new_session=True)
            try:
                s.wait_for_ports(["corvel-lv2:audio_in_1", "corvel-lv2:audio_out_2"])
                t = np.arange(2 * RATE) / RATE
                tone = 0.4 * np.sin(2 * np.pi * 330 * t) * (t > 0.3) * (t < 1.5)
                source = os.path.join(s.scratch, "tone.wav")
                fx.write_wav(source, RATE, np.stack([tone, -tone], axis=1), width=3)
                out = s.play_and_record(source, os.path.join(s.scratch, "lv2.wav"), seconds=3,
                                        play_to="corvel-lv2:audio_in_%d", record_from="corvel-lv2:audio_out_%d")
                _, recorded = fx.read_wav(out)
                self.assertAlmostEqual(float(np.max(recorded[:, 0])), 0.4, delta=0.002)
                self.assertAlmostEqual(float(np.min(recorded[:, 1])), -0.4, delta=0.002)
                self.assertIsNone(jalv.poll(), "jalv stopped")
            finally:
                jalv.terminate()
                try:
                    jalv.wait(10)
                except subprocess.TimeoutExpired:
                    jalv.kill()

    def state_with_takes(self, folder, hits=8):
        path = os.path.join(folder, "takes.state")
        made = subprocess.run([STATE_WITH_TAKES, path, str(hits)], capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=120)
        self.assertEqual(made.returncode, 0, made.stdout + made.stderr)
        self.assertTrue(made.stdout.startswith("takes %d " % hits), made.stdout)
        return path

    def test_vst3_loads_processes_and_restores_state_in_a_juce_host(self):
        with tempfile.TemporaryDirectory() as folder:
            result = subprocess.run([os.path.join(HERE, "..", "..", "scripts", "with-xvfb.sh"), VST3_HOST, VST3,
                                     self.state_with_takes(folder)],
                                    capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=300)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn("restored in a second instance: VANEKO_AUTOSAMPLER_STATE columns=3 rows=1 retriggerMs=120", result.stdout)
        self.assertIn("takes restored in a third instance, byte for byte", result.stdout)

    def test_lv2_state_with_takes_shows_them_in_jalv(self):
        """jalv opens a saved LV2 state whose takes fill eight cells of the editor it shows."""
        with Session("/bin/true", window_manager=False) as s:
            state = os.path.join(s.scratch, "state")
            os.makedirs(state)
            with open(self.state_with_takes(s.scratch), "rb") as f:
                blob = f.read()
            with open(os.path.join(state, "manifest.ttl"), "w") as f:
                f.write("@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                        "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n\n<state.ttl> a pset:Preset ;\n"
                        "\tlv2:appliesTo <%s> ;\n\trdfs:seeAlso <state.ttl> .\n" % LV2_URI)
            with open(os.path.join(state, "state.ttl"), "w") as f:
                f.write("@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                        "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n\n<> a pset:Preset ;\n\tlv2:appliesTo <%s> ;\n"
                        "\tstate:state [\n\t\t<%s:StateString> \"%s\"\n\t] .\n" % (LV2_URI, LV2_URI, juce_base64(blob)))

            s._spawn("jalv", ["jalv.gtk3", "-n", "corvel-lv2", "-l", state, LV2_URI], env=s.env(LV2_PATH=LV2_DIR, NO_AT_BRIDGE="1"))
            s.wait_for_ports(["corvel-lv2:audio_in_1"])
            editor = _wait_for(lambda: editor_window(s), 30, "Corvel's editor in jalv")
            time.sleep(1.5)
            shot = os.path.join(s.scratch, "jalv.png")
            s.screenshot(shot, editor)
            keep(shot, "jalv-restored-takes.png")
            filled = [(c, r) for c in range(6) for r in range(2) if cell_has_text(s, shot, c, r)]
            self.assertEqual(filled, [(c, r) for c in range(4) for r in range(2)], "cells showing a level")


if __name__ == "__main__":
    missing = [n for n, v in (("CORVEL_APP", APP), ("CORVEL_LV2_DIR", LV2_DIR), ("CORVEL_VST3", VST3),
                              ("CORVEL_VST3_HOST", VST3_HOST), ("CORVEL_STATE_WITH_TAKES", STATE_WITH_TAKES)) if not v]
    if missing:
        sys.exit("test_e2e.py needs " + ", ".join(missing))
    unittest.main(verbosity=2)
