"""Corvel end to end, as a musician meets it: the standalone app on a JACK server with a real
instrument played into it, the save dialog, a restart; bad days; and the plug-ins in real hosts.

Paths come from the environment: CORVEL_APP, CORVEL_LV2_DIR, CORVEL_VST3, CORVEL_VST3_HOST.
With CORVEL_E2E_OUTPUT set, the screenshots are kept there (the README's picture is one)."""

import glob
import hashlib
import os
import shutil
import subprocess
import sys
import time
import unittest

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, HERE)
import audio_fixtures as fx  # noqa: E402
import instrument  # noqa: E402
from session import Session, _wait_for  # noqa: E402

APP = os.environ.get("CORVEL_APP", "")
LV2_DIR = os.environ.get("CORVEL_LV2_DIR", "")
VST3 = os.environ.get("CORVEL_VST3", "")
VST3_HOST = os.environ.get("CORVEL_VST3_HOST", "")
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

    def save_as(self, target):
        """SAVE, then the native dialog: type the file name and confirm."""
        self.click(SAVE)
        dialog = self.s.window_id(timeout=30, name="^Save autosamples as$")
        self.s._run(["xdotool", "windowactivate", "--sync", dialog], check=False)
        time.sleep(0.5)
        self.s.key("ctrl+a")
        self.s.type_text(target)
        time.sleep(0.2)
        self.s.key("Return")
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
            _wait_for(lambda: len(glob.glob(os.path.join(takes, "*.wav"))) >= 12, 20, "twelve WAV files")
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


class BadDays(unittest.TestCase):
    """What a musician meets on a bad day: a set saved twice under one name, quitting at the wrong
    moment, the input channel changed with another program connected, the JACK server gone."""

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

    def quit_losing_takes(self, s, app):
        s.close_window_with_button(app.window)
        answer(s, "takes are not saved$", "Return")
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

    def test_a_set_saved_twice_under_one_name_is_replaced_whole_and_only_when_confirmed(self):
        with Session(APP) as s:
            app = App(s)
            self.connect(s, self.start_metronome(s), "Corvel:in_1", "Corvel:in_2")
            app.click(LISTEN)
            _wait_for(lambda: not self.listening(app, "twelve.png"), 30, "a full matrix", interval=0.5)

            takes = os.path.join(s.scratch, "takes")
            os.makedirs(takes)
            app.save_as(os.path.join(takes, "m.wav"))
            _wait_for(lambda: len(glob.glob(os.path.join(takes, "m_v*.wav"))) == 12, 20, "twelve takes saved")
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

    def test_quitting_asks_about_unsaved_takes_and_waits_for_a_save(self):
        with Session(APP) as s:
            app = App(s)
            self.connect(s, self.start_metronome(s), "Corvel:in_1", "Corvel:in_2")
            self.fill(app, 3)

            # Unsaved takes: the close button asks; Cancel keeps the app and its takes.
            s.close_window_with_button(app.window)
            question = "takes are not saved$"
            s.window_id(timeout=20, name=question)
            keep(s.screenshot(os.path.join(s.scratch, "unsaved-question.png")), "unsaved-question.png")
            answer(s, question, "Escape")
            time.sleep(0.5)
            self.assertTrue(s.app_running())
            self.assertGreaterEqual(self.filled_cells(app, "kept.png"), 3)

            # Quit: gone, as asked.
            self.assertEqual(self.quit_losing_takes(s, app), 0, s.log("corvel"))

            # Started again with new takes: the close button pressed right after confirming the
            # save dialog waits for the save, which is whole.
            app = App(s)
            self.connect(s, "metro:120_bpm", "Corvel:in_1", "Corvel:in_2")
            self.fill(app, 3)
            takes = os.path.join(s.scratch, "quick")
            os.makedirs(takes)
            app.click(SAVE)
            dialog = s.window_id(timeout=30, name="^Save autosamples as$")
            s._run(["xdotool", "windowactivate", "--sync", dialog], check=False)
            time.sleep(0.5)
            s.key("ctrl+a")
            s.type_text(os.path.join(takes, "quick.wav"))
            time.sleep(0.2)
            s.key("Return")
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
            self.assertEqual(self.quit_losing_takes(s, app), 0, s.log("corvel"))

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
            self.assertEqual(self.quit_losing_takes(s, app), 0, s.log("corvel"))

    def test_a_window_forced_to_another_size_keeps_the_designed_layout(self):
        """As a tiling window manager does: the editor keeps its size and place, black around it."""
        with Session(APP) as s:
            app = App(s)
            before = app.shot("designed-size.png")
            s._run(["xdotool", "windowsize", app.window, "900", "500"])
            _wait_for(lambda: s.window_geometry(app.window)[2:] == (900, 500), 10, "the forced size")
            time.sleep(0.5)
            forced = app.shot("forced-size.png")
            for point in (LISTEN, SAVE, LOGO, cell_centre(0, 0), cell_centre(5, 1), (699, 303)):
                self.assertTrue(near(app.pixel(forced, point), app.pixel(before, point), 3), point)
            for point in ((720, 100), (450, 320), (880, 480)):
                self.assertTrue(near(app.pixel(forced, point), (0, 0, 0), 3), point)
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
            _wait_for(lambda: len(os.listdir(takes)) == 5, 20, "three WAV files and two instrument files")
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

    def test_vst3_loads_processes_and_restores_state_in_a_juce_host(self):
        result = subprocess.run([os.path.join(HERE, "..", "..", "scripts", "with-xvfb.sh"), VST3_HOST, VST3],
                                capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=300)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn("restored in a second instance: VANEKO_AUTOSAMPLER_STATE columns=3 rows=1 retriggerMs=120", result.stdout)


if __name__ == "__main__":
    missing = [n for n, v in (("CORVEL_APP", APP), ("CORVEL_LV2_DIR", LV2_DIR), ("CORVEL_VST3", VST3),
                              ("CORVEL_VST3_HOST", VST3_HOST)) if not v]
    if missing:
        sys.exit("test_e2e.py needs " + ", ".join(missing))
    unittest.main(verbosity=2)
