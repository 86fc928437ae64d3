"""corvel-render's instrument files played by real players: a Hydrogen kit through h2cli, SFZ through
polyphone and fluidsynth, Decent Sampler presets read back, and the played note of a recording."""

import hashlib
import json
import os
import pwd
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET
from itertools import zip_longest
from xml.sax.saxutils import escape

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import audio_fixtures as fx  # noqa: E402

RENDER = os.environ.get("CORVEL_RENDER", "")
RATE = 48000
DRUMKIT_XSD = "/usr/share/hydrogen/data/xsd/drumkit.xsd"
HYDROGEN_NS = {"h": "http://www.hydrogen-music.org/drumkit"}

# Each hit is a tone of its own frequency and each is louder than the one before, so the loudness
# sort puts hit rows*column + row into cell (column, row), and a played note names its file by pitch.
# The snare's 9 hits make 5 layers whose loudest has a single take; the hats are saved with one row.
SOUNDS = [
    ("kick", [200 + 50 * i for i in range(12)], 2),
    ("snare", [900 + 70 * i for i in range(9)], 2),
    ("hats", [1800 + 150 * i for i in range(6)], 1),
]
HIT_SPACING = 0.6          # a hit dies away and the capture's 350 ms of silence pass before the next


def run(*args, cwd=None):
    return subprocess.run([RENDER, *args], capture_output=True, text=True, cwd=cwd, stdin=subprocess.DEVNULL, timeout=300)


def render_json(*args):
    result = run(*args, "--json")
    if result.returncode != 0:
        raise AssertionError("corvel-render %s failed: %s%s" % (" ".join(args), result.stdout, result.stderr))
    return json.loads(result.stdout)


def tone_hits(frequencies, amplitudes, rate=RATE):
    """A stereo recording of decaying tone bursts, HIT_SPACING seconds from one another, one frequency per hit."""
    out = np.zeros((int((1.0 + len(frequencies) * HIT_SPACING) * rate), 2))
    t = np.arange(int(0.25 * rate)) / rate
    for i, (frequency, amplitude) in enumerate(zip(frequencies, amplitudes)):
        start = int((0.5 + i * HIT_SPACING) * rate)
        burst = amplitude * np.minimum(1.0, t / 0.001) * np.exp(-t / 0.03) * np.sin(2 * np.pi * frequency * t)
        out[start:start + len(t), :] += burst[:, None]
    return out


def velocity_layers(count):
    """Layer k of n covers floor((k-1)*127/n)+1 .. floor(k*127/n)."""
    return [((k - 1) * 127 // count + 1, k * 127 // count) for k in range(1, count + 1)]


def dominant_frequency(samples, rate, start, seconds=0.1):
    segment = samples[start:start + int(seconds * rate)].mean(axis=1)
    padded = 16 * len(segment)   # finer bins than 10 Hz, so neighbouring hits stay apart
    magnitudes = np.abs(np.fft.rfft(segment * np.hanning(len(segment)), padded))
    return float(np.argmax(magnitudes)) * rate / padded


def onsets(samples, threshold=0.01, gap_seconds=0.15, rate=RATE):
    """First samples over the threshold after at least gap_seconds under it."""
    loud = np.flatnonzero(np.max(np.abs(samples), axis=1) >= threshold)
    if len(loud) == 0:
        return []
    starts = [loud[0]] + [b for a, b in zip(loud[:-1], loud[1:]) if b - a > gap_seconds * rate]
    return [int(s) for s in starts]


def file_by_frequency(frequency, files_by_frequency):
    """The file whose tone is nearest, or a description of what was heard when none is near."""
    nearest = min(files_by_frequency, key=lambda f: abs(f - frequency))
    return files_by_frequency[nearest] if abs(nearest - frequency) <= 0.03 * nearest else "%.0f Hz" % frequency


def md5(path):
    with open(path, "rb") as f:
        return hashlib.md5(f.read()).hexdigest()


def sfz_regions(path):
    """Every <region> of an SFZ file with what it inherits from <control>, <global>, <master> and <group>."""
    with open(path) as f:
        text = re.sub(r"//[^\n]*", "", f.read())
    levels = ["control", "global", "master", "group", "region"]
    scopes = {level: {} for level in levels}
    regions = []
    pieces = re.split(r"<(\w+)>", text)
    for header, body in zip(pieces[1::2], pieces[2::2]):
        opcodes = dict(re.findall(r"(\w+)=(.*?)(?=\s+\w+=|\s*$)", body.strip(), re.S))
        depth = levels.index(header)
        for deeper in levels[depth:]:
            scopes[deeper] = {}
        scopes[header] = opcodes
        if header == "region":
            merged = {}
            for level in levels:
                merged.update(scopes[level])
            regions.append(merged)
    return regions


def tool_env(home):
    # Players keep their settings and temporary files in the test's own folder.
    env = dict(os.environ, HOME=home, TMPDIR=home, XDG_RUNTIME_DIR=home, QT_QPA_PLATFORM="offscreen")
    env.pop("DISPLAY", None)
    return env


def h2cli(home, *args):
    """h2cli as an unprivileged user: run as root it 'upgrades' the outdated system kits it scans and
    leaves drumkit.xml.*.bak files in /usr/share/hydrogen. '-d alsa' because with no driver named it
    starts a JACK server first, which takes about 20 s; the export itself needs no device."""
    prefix = []
    if os.geteuid() == 0:
        nobody = pwd.getpwnam("nobody")
        prefix = ["setpriv", "--reuid=%d" % nobody.pw_uid, "--regid=%d" % nobody.pw_gid, "--clear-groups"]
    return subprocess.run(prefix + ["h2cli", "-d", "alsa", *args], env=tool_env(home), capture_output=True,
                          text=True, stdin=subprocess.DEVNULL, timeout=120)


def open_to_everyone(folder):
    # Hydrogen runs as 'nobody': it must read the kit, and could rewrite it if it found it outdated.
    os.chmod(folder, 0o777)
    for name in os.listdir(folder):
        path = os.path.join(folder, name)
        os.chmod(path, 0o777 if os.path.isdir(path) else 0o666)


def write_hydrogen_song(path, instruments, notes, bpm=120):
    """A song of one pattern played once. notes: (beat, instrument index, MIDI velocity).
    The instruments have no samples: every sound must come from the kit given with -k."""
    ticks_per_beat = 48
    instrument_xml = "".join(
        "  <instrument><id>%d</id><name>%s</name><volume>1</volume><isMuted>false</isMuted><isSoloed>false</isSoloed>"
        "<pan>0</pan><gain>1</gain><applyVelocity>false</applyVelocity><filterActive>false</filterActive>"
        "<filterCutoff>1</filterCutoff><filterResonance>0</filterResonance><Attack>0</Attack><Decay>0</Decay>"
        "<Sustain>1</Sustain><Release>1000</Release><pitchOffset>0</pitchOffset><randomPitchFactor>0</randomPitchFactor>"
        "<muteGroup>-1</muteGroup><isStopNote>false</isStopNote><sampleSelectionAlgo>VELOCITY</sampleSelectionAlgo>"
        "<midiOutChannel>-1</midiOutChannel><midiOutNote>%d</midiOutNote><isHihat>-1</isHihat><lower_cc>0</lower_cc>"
        "<higher_cc>127</higher_cc><instrumentComponent><component_id>0</component_id><gain>1</gain>"
        "</instrumentComponent></instrument>\n" % (i, escape(name), 36 + i) for i, name in enumerate(instruments))
    note_xml = "".join(
        "    <note><position>%d</position><leadlag>0</leadlag><velocity>%.6f</velocity><pan>0</pan><pitch>0</pitch>"
        "<probability>1</probability><key>C0</key><length>-1</length><instrument>%d</instrument>"
        "<note_off>false</note_off></note>\n" % (beat * ticks_per_beat, velocity / 127.0, instrument)
        for beat, instrument, velocity in notes)
    length = (max(beat for beat, _, _ in notes) + 2) * ticks_per_beat
    song = ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<song>\n <version>1.2.0</version>\n <bpm>%g</bpm>\n"
            " <volume>1</volume>\n <metronomeVolume>0</metronomeVolume>\n <name>players</name>\n <author>Corvel</author>\n"
            " <notes></notes>\n <license></license>\n <loopEnabled>false</loopEnabled>\n"
            " <patternModeMode>false</patternModeMode>\n <mode>song</mode>\n <humanize_time>0</humanize_time>\n"
            " <humanize_velocity>0</humanize_velocity>\n <swing_factor>0</swing_factor>\n"
            " <componentList><drumkitComponent><id>0</id><name>Main</name><volume>1</volume></drumkitComponent></componentList>\n"
            " <instrumentList>\n%s </instrumentList>\n <patternList>\n  <pattern>\n   <name>notes</name>\n"
            "   <category></category>\n   <size>%d</size>\n   <denominator>4</denominator>\n   <info></info>\n"
            "   <noteList>\n%s   </noteList>\n  </pattern>\n </patternList>\n <virtualPatternList/>\n"
            " <patternSequence>\n  <group>\n   <patternID>notes</patternID>\n  </group>\n </patternSequence>\n</song>\n"
            % (bpm, instrument_xml, length, note_xml))
    with open(path, "w") as f:
        f.write(song)
    return 60.0 / bpm


def sfz_to_sf2(sfz, folder, name, home):
    result = subprocess.run(["polyphone", "-1", "-i", sfz, "-d", folder, "-o", name], env=tool_env(home),
                            capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=120)
    sf2 = os.path.join(folder, name + ".sf2")
    if result.returncode != 0 or not os.path.isfile(sf2):
        raise AssertionError("polyphone could not convert %s: %s%s" % (sfz, result.stdout, result.stderr))
    return sf2


def play_sf2(sf2, notes, wav, channel=0):
    """notes: (seconds, key, velocity). 24-bit, dry: velocity 1 is some 100 dB down in SF2."""
    midi = wav[:-4] + ".mid"
    fx.write_midi(midi, [(start, 0.3, key, velocity) for start, key, velocity in notes], channel=channel)
    subprocess.run(["fluidsynth", "-ni", "-q", "-R", "0", "-C", "0", "-g", "0.6", "-r", str(RATE), "-O", "s24",
                    "-T", "wav", "-F", wav, sf2, midi],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    return fx.read_wav(wav)


class DrumKitFolder(unittest.TestCase):
    """Kick, snare and hats saved into one folder: one Hydrogen kit, an SFZ and a preset each."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="corvel-players-")
        cls.dir = cls.tmp.name
        os.chmod(cls.dir, 0o755)
        cls.home = os.path.join(cls.dir, "home")
        os.makedirs(cls.home)
        os.chmod(cls.home, 0o777)
        cls.kit = os.path.join(cls.dir, "CorvelKit")
        cls.reports, cls.frequencies, cls.rows = {}, {}, {}
        for name, frequencies, rows in SOUNDS:
            wav = os.path.join(cls.dir, name + ".wav")
            fx.write_wav(wav, RATE, tone_hits(frequencies, np.linspace(0.08, 0.9, len(frequencies))), width=3)
            cls.reports[name] = render_json(wav, "--out", cls.kit, "--base", name, "--rows", str(rows),
                                            "--instruments", "sfz,dspreset,hydrogen")
            cls.frequencies[name], cls.rows[name] = frequencies, rows
        open_to_everyone(cls.kit)

        # What each file sounds like, and the files of each layer (takes in row order).
        cls.files_by_frequency = {}
        cls.layers = {}
        for name, report in cls.reports.items():
            rows = cls.rows[name]
            columns = max(c["column"] for c in report["cells"]) + 1
            cls.layers[name] = [[] for _ in range(columns)]
            for cell in sorted(report["cells"], key=lambda c: (c["column"], c["row"])):
                cls.layers[name][cell["column"]].append(cell["file"])
                cls.files_by_frequency[cls.frequencies[name][rows * cell["column"] + cell["row"]]] = cell["file"]

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def layer_velocities(self, name):
        return velocity_layers(len(self.layers[name]))

    def test_each_recording_fills_its_matrix_in_loudness_order(self):
        for name, frequencies, rows in SOUNDS:
            with self.subTest(sound=name):
                report = self.reports[name]
                self.assertEqual(report["filledCells"], len(frequencies))
                self.assertEqual(report["instrumentFiles"], [name + ".sfz", name + ".dspreset", "drumkit.xml"])
                self.assertIsNone(report["note"], "every hit has a pitch of its own: no note was played")
                for cell in report["cells"]:
                    rate, audio = fx.read_wav(os.path.join(self.kit, cell["file"]))
                    heard = dominant_frequency(audio, rate, 0)
                    self.assertAlmostEqual(heard, frequencies[rows * cell["column"] + cell["row"]], delta=10, msg=cell)
        self.assertEqual(self.layers["snare"][-1], ["snare_v05_rr01.wav"], "the ninth hit is alone in the fifth layer")

    def test_drumkit_xml_is_valid_and_lists_every_sound_once_in_saving_order(self):
        drumkit = os.path.join(self.kit, "drumkit.xml")
        lint = subprocess.run(["xmllint", "--noout", "--schema", DRUMKIT_XSD, drumkit], capture_output=True, text=True)
        self.assertEqual(lint.returncode, 0, lint.stderr)
        check = h2cli(self.home, "-c", self.kit)
        self.assertEqual(check.returncode, 0, check.stdout[-2000:])
        self.assertIn("is valid", check.stdout)

        instruments = ET.parse(drumkit).getroot().findall("h:instrumentList/h:instrument", HYDROGEN_NS)
        self.assertEqual([(i.findtext("h:id", namespaces=HYDROGEN_NS), i.findtext("h:name", namespaces=HYDROGEN_NS))
                          for i in instruments], [("0", "kick"), ("1", "snare"), ("2", "hats")])
        for instrument, (name, _, rows) in zip(instruments, SOUNDS):
            with self.subTest(sound=name):
                self.assertEqual(instrument.findtext("h:sampleSelectionAlgo", namespaces=HYDROGEN_NS),
                                 "ROUND_ROBIN" if rows == 2 else "VELOCITY")
                self.assertEqual(instrument.findtext("h:applyVelocity", namespaces=HYDROGEN_NS), "false")
                layers = instrument.findall("h:instrumentComponent/h:layer", HYDROGEN_NS)
                expected = []
                ranges = self.layer_velocities(name)
                for k, ((lo, hi), files) in enumerate(zip(ranges, self.layers[name])):
                    low = 0.0 if k == 0 else (lo - 0.5) / 127
                    high = 1.0 if k == len(ranges) - 1 else (hi + 0.5) / 127
                    expected += [(f, low, high) for f in files]
                written = [(l.findtext("h:filename", namespaces=HYDROGEN_NS), float(l.findtext("h:min", namespaces=HYDROGEN_NS)),
                            float(l.findtext("h:max", namespaces=HYDROGEN_NS))) for l in layers]
                self.assertEqual([w[0] for w in written], [e[0] for e in expected])
                for (_, low, high), (_, want_low, want_high) in zip(written, expected):
                    self.assertAlmostEqual(low, want_low, places=5)
                    self.assertAlmostEqual(high, want_high, places=5)

    def test_saving_a_sound_again_replaces_its_instrument_in_place(self):
        copy = os.path.join(self.dir, "again")
        shutil.copytree(self.kit, copy)
        render_json(os.path.join(self.dir, "kick.wav"), "--out", copy, "--base", "kick", "--instruments", "hydrogen")
        self.assertEqual(md5(os.path.join(copy, "drumkit.xml")), md5(os.path.join(self.kit, "drumkit.xml")))

    def test_hydrogen_plays_the_layer_of_each_velocity_and_alternates_takes(self):
        # Per layer: three notes at its middle velocity, then its lowest and highest. The
        # instruments take turns, so one's round robin must not move another's.
        per_instrument = []
        for index, (name, _, _) in enumerate(SOUNDS):
            per_instrument.append([(index, velocity, layer)
                                   for layer, (lo, hi) in enumerate(self.layer_velocities(name))
                                   for velocity in ((lo + hi) // 2,) * 3 + (lo, hi)])
        played = [note for turn in zip_longest(*per_instrument) for note in turn if note]

        # Hydrogen keeps a counter per instrument and layer and plays the second listed take first.
        expected, seen = [], {}
        for index, velocity, layer in played:
            takes = self.layers[SOUNDS[index][0]][layer]
            count = seen.get((index, layer), 0)
            seen[(index, layer)] = count + 1
            expected.append((SOUNDS[index][0], velocity, takes[(count + 1) % len(takes)]))

        song = os.path.join(self.dir, "players.h2song")
        seconds_per_beat = write_hydrogen_song(song, [name for name, _, _ in SOUNDS],
                                               [(beat + 1, index, velocity) for beat, (index, velocity, _) in enumerate(played)])
        out = os.path.join(self.dir, "hydrogen-out")
        os.makedirs(out)
        os.chmod(out, 0o777)
        drumkit = os.path.join(self.kit, "drumkit.xml")
        before = (md5(drumkit), sorted(os.listdir(self.kit)))

        wav = os.path.join(out, "song.wav")
        result = h2cli(self.home, "-s", song, "-k", os.path.abspath(self.kit), "-o", wav, "-r", str(RATE), "-b", "24")
        self.assertEqual(result.returncode, 0, result.stdout[-2000:])
        self.assertEqual((md5(drumkit), sorted(os.listdir(self.kit))), before, "Hydrogen must load the kit as it is")

        rate, audio = fx.read_wav(wav)
        self.assertEqual(rate, RATE)
        starts = onsets(audio)
        self.assertEqual(len(starts), len(played), "one sound per note")
        peaks = {cell["file"]: cell["peak"] for report in self.reports.values() for cell in report["cells"]}
        heard = []
        for beat, start in enumerate(starts):
            self.assertAlmostEqual(start / rate, (beat + 1) * seconds_per_beat, delta=0.03)
            name, velocity, _ = expected[beat]
            file = file_by_frequency(dominant_frequency(audio, rate, start), self.files_by_frequency)
            heard.append((name, velocity, file))
            if file in peaks:   # at the recorded level: the kit does not scale by velocity
                level = float(np.max(np.abs(audio[start:start + int(0.2 * rate)])))
                self.assertAlmostEqual(level, peaks[file], delta=0.02 * peaks[file], msg=heard[-1])
        self.assertEqual(heard, expected)

    def test_sfz_text_gives_each_layer_its_velocities_and_alternates_two_takes(self):
        for name, _, _ in SOUNDS:
            with self.subTest(sound=name):
                path = os.path.join(self.kit, name + ".sfz")
                regions = sfz_regions(path)
                for region in regions:
                    self.assertTrue(os.path.isfile(os.path.join(self.kit, region["sample"])), region)
                    self.assertEqual((region.get("lokey"), region.get("hikey")), ("0", "127"), region)
                    self.assertEqual(region.get("pitch_keytrack"), "0", "a drum plays unchanged on every key")
                    self.assertEqual(region.get("amp_veltrack"), "0", "the layers keep their recorded levels")
                    self.assertEqual(region.get("loop_mode"), "one_shot")

                ranges = self.layer_velocities(name)
                for (lo, hi), takes in zip(ranges, self.layers[name]):
                    layer = [r for r in regions if (int(r["lovel"]), int(r["hivel"])) == (lo, hi)]
                    if len(takes) == 2:
                        self.assertEqual([(r.get("seq_length"), r.get("seq_position"), r["sample"]) for r in layer],
                                         [("2", "1", takes[0]), ("2", "2", takes[1])])
                    else:
                        # A sequence of 2 over one take would leave every other note silent.
                        self.assertEqual([(r.get("seq_length", "1"), r.get("seq_position", "1"), r["sample"]) for r in layer],
                                         [("1", "1", takes[0])])
                self.assertEqual(len(regions), sum(len(t) for t in self.layers[name]))

    def test_sfz_through_polyphone_and_fluidsynth_plays_the_layer_of_each_velocity_on_every_key(self):
        # polyphone has no seq_length: both takes of a layer become zones that sound together,
        # so only the layer is checked here. Keys vary: an unpitched sound plays on all of them.
        keys = [36, 0, 60, 127, 81]
        sf2_folder = os.path.join(self.dir, "sf2")
        os.makedirs(sf2_folder, exist_ok=True)
        for name, _, _ in SOUNDS:
            with self.subTest(sound=name):
                sf2 = sfz_to_sf2(os.path.join(self.kit, name + ".sfz"), sf2_folder, name, self.home)
                notes, expected = [], []
                for layer, (lo, hi) in enumerate(self.layer_velocities(name)):
                    for velocity in (lo, (lo + hi) // 2, hi):
                        notes.append((0.5 + 0.5 * len(notes), keys[len(notes) % len(keys)], velocity))
                        expected.append(self.layers[name][layer])
                rate, audio = play_sf2(sf2, notes, os.path.join(sf2_folder, name + ".wav"))
                wrong = []
                for (start, key, velocity), takes in zip(notes, expected):
                    file = file_by_frequency(dominant_frequency(audio, rate, int(start * rate)), self.files_by_frequency)
                    if file not in takes:
                        wrong.append("key %d velocity %d: heard %s, expected one of %s" % (key, velocity, file, takes))
                self.assertEqual(wrong, [])

    def test_decent_sampler_presets_tile_the_velocities_and_sequence_the_takes(self):
        for name, _, _ in SOUNDS:
            with self.subTest(sound=name):
                root = ET.parse(os.path.join(self.kit, name + ".dspreset")).getroot()
                self.assertEqual(root.tag, "DecentSampler")
                [groups] = root.findall("groups")

                def setting(attribute, *elements):
                    for element in elements:
                        if attribute in element.attrib:
                            return element.get(attribute)
                    return None

                ranges = []
                for group, takes in zip_longest(groups.findall("group"), self.layers[name]):
                    self.assertIsNotNone(group, "one group per layer")
                    self.assertIsNotNone(takes, "one group per layer")
                    samples = group.findall("sample")
                    self.assertEqual(setting("ampVelTrack", group, groups), "0")
                    self.assertEqual(setting("pitchKeyTrack", group, groups), "0")
                    layer_ranges = {(int(s.get("loVel")), int(s.get("hiVel"))) for s in samples}
                    self.assertEqual(len(layer_ranges), 1, "the takes of a layer share its velocities")
                    ranges += layer_ranges
                    by_position = {}
                    for sample in samples:
                        self.assertTrue(os.path.isfile(os.path.join(self.kit, sample.get("path"))), sample.attrib)
                        self.assertEqual((sample.get("loNote"), sample.get("hiNote")), ("0", "127"))
                        by_position[int(setting("seqPosition", sample, group, groups) or 1)] = sample.get("path")
                    self.assertEqual(sorted(by_position), list(range(1, len(samples) + 1)))
                    self.assertEqual([by_position[p] for p in sorted(by_position)], takes)
                    if len(samples) > 1:
                        self.assertEqual(setting("seqMode", group, groups), "round_robin")
                        self.assertEqual(setting("seqLength", group, groups), str(len(samples)))
                    else:
                        self.assertIn(setting("seqLength", group, groups), (None, "0", "1"))

                # Without gaps or overlaps from 1 to 127, split as in the other formats.
                self.assertEqual(sorted(ranges), self.layer_velocities(name))
                self.assertEqual([lo for lo, _ in sorted(ranges)], [1] + [hi + 1 for _, hi in sorted(ranges)[:-1]])
                self.assertEqual(sorted(ranges)[-1][1], 127)


class PlayedNote(unittest.TestCase):
    """A General MIDI piano note and a GM snare: the note found, and how the instrument files use it."""

    PIANO_KEY = 57
    VELOCITIES = [30, 38, 47, 55, 64, 72, 81, 89, 98, 106, 115, 127]
    PLAY_ORDER = [5, 0, 11, 3, 8, 1, 10, 6, 2, 9, 4, 7]
    CASES = [
        # name, channel, key, seconds between notes, expected note
        ("piano", 0, PIANO_KEY, 2.5, PIANO_KEY),
        ("snare", 9, 38, 1.0, None),
    ]

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="corvel-played-note-")
        cls.dir = cls.tmp.name
        cls.reports = {}
        for name, channel, key, spacing, _ in cls.CASES:
            midi = os.path.join(cls.dir, name + ".mid")
            wav = os.path.join(cls.dir, name + ".wav")
            fx.write_midi(midi, [(1.0 + i * spacing, 0.4, key, cls.VELOCITIES[v])
                                 for i, v in enumerate(cls.PLAY_ORDER)], channel=channel)
            fx.render_with_fluidsynth(midi, wav)
            cls.reports[name] = render_json(wav, "--out", os.path.join(cls.dir, name), "--base", name)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_the_note_found_sets_the_key_center_or_no_key_tracking(self):
        for name, _, _, _, note in self.CASES:
            with self.subTest(sound=name):
                report = self.reports[name]
                self.assertGreaterEqual(report["filledCells"], 8, report["message"])
                self.assertEqual(report["note"], note)

                folder = os.path.join(self.dir, name)
                regions = sfz_regions(os.path.join(folder, name + ".sfz"))
                self.assertEqual(len(regions), report["filledCells"])
                samples = ET.parse(os.path.join(folder, name + ".dspreset")).getroot().iter("sample")
                for region, sample in zip(regions, samples):
                    self.assertEqual((region.get("lokey"), region.get("hikey")), ("0", "127"))
                    self.assertEqual((sample.get("loNote"), sample.get("hiNote")), ("0", "127"))
                    if note is None:
                        self.assertEqual(region.get("pitch_keytrack"), "0")
                    else:
                        self.assertEqual(region.get("pitch_keycenter"), str(note))
                        self.assertNotEqual(region.get("pitch_keytrack", "100"), "0")
                        self.assertEqual(sample.get("rootNote"), str(note))

    def test_a_player_transposes_the_piano_from_its_key_center(self):
        # An octave above the key centre sounds at twice the frequency, so the recorded note is
        # where the file says it is.
        home = os.path.join(self.dir, "home")
        os.makedirs(home, exist_ok=True)
        sf2 = sfz_to_sf2(os.path.join(self.dir, "piano", "piano.sfz"), self.dir, "piano-sf2", home)
        keys = [self.PIANO_KEY, self.PIANO_KEY + 12, self.PIANO_KEY - 12]
        rate, audio = play_sf2(sf2, [(0.5 + 1.5 * i, key, 100) for i, key in enumerate(keys)],
                               os.path.join(self.dir, "piano-keys.wav"))
        centre, above, below = [dominant_frequency(audio, rate, int((0.5 + 1.5 * i + 0.05) * rate), 0.3)
                                for i in range(len(keys))]
        self.assertAlmostEqual(above / centre, 2.0, delta=0.03)
        self.assertAlmostEqual(below / centre, 0.5, delta=0.01)


if __name__ == "__main__":
    if len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
        RENDER = os.path.abspath(sys.argv.pop(1))
    if not RENDER:
        sys.exit("usage: test_instrument_players.py PATH_TO_CORVEL_RENDER [unittest args]")
    unittest.main(verbosity=2)
