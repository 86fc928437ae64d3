"""Corvel's LV2 and VST3 inside Ardour 7, headless: the Dummy audio backend, no display, no sound
card. For each format, a session of its own: one stereo track with Corvel inserted, a known
stereo signal on it, the master bus exported as float WAV and compared with the signal bit for
bit; proof that Corvel itself ran (not a dry export); and Corvel's stored state edited in the
session, reopened, and read back as Corvel reports it (exact in range, clamped out of range).

Plug-in bundles come from CORVEL_LV2_BUNDLE and CORVEL_VST3_BUNDLE (defaults: the Release build).
Everything Ardour writes goes into a private temporary HOME, removed at the end; with
CORVEL_KEEP_SESSION set it is kept and its path printed. Exits with 77 (skipped) only when Ardour
is neither installed nor installable."""

import atexit
import base64
import glob
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import xml.etree.ElementTree as ElementTree

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
LUA_DIR = os.path.join(HERE, "ardour")
BUILD = os.path.normpath(os.path.join(HERE, "..", "..", "build", "Corvel_artefacts", "Release"))
LV2_BUNDLE = os.path.abspath(os.environ.get("CORVEL_LV2_BUNDLE") or os.path.join(BUILD, "LV2", "Corvel.lv2"))
VST3_BUNDLE = os.path.abspath(os.environ.get("CORVEL_VST3_BUNDLE") or os.path.join(BUILD, "VST3", "Corvel.vst3"))

STATE_WITH_TAKES = os.environ.get("CORVEL_STATE_WITH_TAKES", "")
LV2_URI = "https://corvel.invalid/plugins/corvel"
VST3_NAME = "Corvel"
RATE = 48000
TRACK = "Corvel Track"
ARDOUR_LUA = "ardour7-lua"
VST3_SCANNER = "/usr/lib/ardour7/ardour-vst3-scanner"
LUA_TIMEOUT = 90

STATE_TAG = "VANEKO_AUTOSAMPLER_STATE"
XML_MAGIC = 0x21324356                       # juce::AudioProcessor::copyXmlToBinary
JUCE_PRIVATE_DATA = b"JUCEPrivateData"       # ends the bypass data JUCE's VST3 wrapper appends
JUCE_BASE64 = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"

# The export: WAV float32 of the master bus at the session rate, with no dither, no normalising
# and no silence trimming, nothing that could touch a sample. Made from Ardour's own float format
# file (so the format's XML stays Ardour's), with our id and without the broadcast chunk.
STOCK_FLOAT_FORMAT = "/usr/share/ardour7/export/BWAV 32float Export.format"
EXPORT_FORMAT_ID = "5e0c6f1e-7d43-4c53-9f0b-2a54c0f7a101"
EXPORT_PRESET_ID = "5e0c6f1e-7d43-4c53-9f0b-2a54c0f7a102"
EXPORT_PRESET = """<?xml version="1.0" encoding="UTF-8"?>
<ExportPreset id="%s" name="Corvel test float WAV">
  <ExportFormat id="%s"/>
  <ExportFilename>
    <Folder relative="1" path="export"/>
    <Field name="label" enabled="0"/>
    <Field name="session" enabled="0"/>
    <Field name="snapshot" enabled="0"/>
    <Field name="timespan" enabled="0"/>
    <Field name="revision" enabled="0"/>
    <Field name="time" enabled="0" value="T_None"/>
    <Field name="date" enabled="0" value="D_None"/>
  </ExportFilename>
</ExportPreset>
""" % (EXPORT_PRESET_ID, EXPORT_FORMAT_ID)


class HostError(RuntimeError):
    pass


# ---------------------------------------------------------------------------------------- Ardour
def ardour_missing():
    """None when Ardour's tools are here, else why not (scripts/install-deps.sh installs them)."""
    if shutil.which(ARDOUR_LUA) and os.access(VST3_SCANNER, os.X_OK):
        return None
    return "Ardour 7 is not installed (%s, %s): scripts/install-deps.sh installs it" % (ARDOUR_LUA, VST3_SCANNER)


def float_wav_format():
    tree = ElementTree.parse(STOCK_FLOAT_FORMAT)
    root = tree.getroot()
    root.set("id", EXPORT_FORMAT_ID)
    root.set("name", "Corvel test float WAV")
    options = {option.get("name"): option for option in root.iter("Option")}
    options["broadcast-info"].set("value", "false")
    found = {
        "encoding": root.find("Encoding").get("id"),
        "rate": root.find("SampleRate").get("rate"),
        "sample-format": options["sample-format"].get("value"),
        "dithering": options["dithering"].get("value"),
        "normalize": root.find("Processing/Normalize").get("enabled"),
        "trim": sorted({trim.get("enabled") for trim in root.iter("Trim")}),
        "add": sorted({add.get("enabled") for add in root.iter("Add")}),
    }
    wanted = {"encoding": "F_WAV", "rate": "1", "sample-format": "SF_Float", "dithering": "D_None",
              "normalize": "false", "trim": ["false"], "add": ["false"]}
    if found != wanted:
        raise HostError("%s is no longer a plain float WAV export: %s" % (STOCK_FLOAT_FORMAT, found))
    return tree


class PrivateHome:
    """A HOME of its own for Ardour: its configuration, caches, export preset and the plug-in
    bundles under test (copied, so a loaded .so can only be these). Every process started here is
    in a process group of its own and is stopped here."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="corvel-ardour-")
        self.home = os.path.join(self.root, "home")
        self.lv2_bundle = os.path.join(self.home, ".lv2", "Corvel.lv2")
        self.vst3_bundle = os.path.join(self.home, ".vst3", "Corvel.vst3")
        self.running = []

    def set_up(self):
        for bundle, source in ((self.lv2_bundle, LV2_BUNDLE), (self.vst3_bundle, VST3_BUNDLE)):
            if not os.path.isdir(source):
                raise HostError("no plug-in bundle at %s (set CORVEL_LV2_BUNDLE / CORVEL_VST3_BUNDLE)" % source)
            shutil.copytree(source, bundle)
        export_dir = os.path.join(self.home, ".config", "ardour7", "export")
        os.makedirs(export_dir)
        float_wav_format().write(os.path.join(export_dir, "corvel-test-float.format"), xml_declaration=True, encoding="UTF-8")
        with open(os.path.join(export_dir, "corvel-test-float.preset"), "w") as f:
            f.write(EXPORT_PRESET)
        # Ardour's session tools only read the VST3 cache; the scanner writes it.
        scan = self.run([VST3_SCANNER, "-f", self.vst3_bundle], timeout=60)
        caches = glob.glob(os.path.join(self.home, ".cache", "ardour7", "vst", "*.v3i"))
        if scan.returncode != 0 or not caches:
            raise HostError("ardour-vst3-scanner did not index %s (exit %s):\n%s" % (self.vst3_bundle, scan.returncode, scan.output))
        with open(caches[0]) as f:
            cache = f.read()
        if 'category="Fx"' not in cache or 'n_inputs="2"' not in cache or 'n_outputs="2"' not in cache:
            raise HostError("the VST3 cache does not describe a stereo Fx plug-in:\n" + cache)
        self.vst3_uid = re.search(r'uid="([0-9A-F]{32})"', cache).group(1)

    def env(self, **extra):
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("LD_DEBUG", "XDG_", "JACK_", "LV2_", "VST3_", "ARDOUR_"))
               and k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env.update(HOME=self.home, LANG="C.UTF-8", LC_ALL="C.UTF-8",
                   XDG_CONFIG_HOME=os.path.join(self.home, ".config"), XDG_CACHE_HOME=os.path.join(self.home, ".cache"),
                   XDG_DATA_HOME=os.path.join(self.home, ".local", "share"),
                   LV2_PATH=os.path.join(self.home, ".lv2") + ":/usr/local/lib/lv2:/usr/lib/lv2",
                   LD_LIBRARY_PATH="/usr/lib/ardour7", CORVEL_ARDOUR_LUA_DIR=LUA_DIR)
        env.update({k: str(v) for k, v in extra.items()})
        return env

    def run(self, args, timeout=LUA_TIMEOUT, **extra_env):
        """Runs a command to its end. On a timeout or an interruption its whole process group (the
        command and whatever it started) is killed. Returns the Popen with .output set."""
        process = subprocess.Popen(args, env=self.env(**extra_env), cwd=self.root, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT, start_new_session=True)
        self.running.append(process)
        try:
            out, _ = process.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            self._kill_group(process)
            out, _ = process.communicate()
            raise HostError("%s did not finish within %d s:\n%s" % (" ".join(args), timeout, out.decode("utf-8", "replace")))
        except BaseException:
            self._kill_group(process)
            raise
        finally:
            self.running.remove(process)
        process.output = out.decode("utf-8", "replace")
        return process

    @staticmethod
    def _kill_group(process):
        # Only while the leader is not reaped: until then its group id cannot belong to anyone else.
        if process.returncode is None:
            try:
                os.killpg(process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            process.wait()

    def tear_down(self):
        for process in list(self.running):
            self._kill_group(process)
        self.running.clear()
        if not os.path.isdir(self.root):
            return
        if os.environ.get("CORVEL_KEEP_SESSION"):
            print("Ardour sessions kept in", self.root, file=sys.stderr)
        else:
            shutil.rmtree(self.root, ignore_errors=True)


class LuaRun:
    """One ardour7-lua run of a script in tests/hosts/ardour, its output and its reports.

    Ardour 7.3 corrupts its heap now and then while exporting, with no plug-in in the session
    just as with one (about one export in five here; glibc's malloc check catches it in
    ExportGraphBuilder::SFC::~SFC, or it surfaces later as a SIGSEGV or SIGABRT in the next
    malloc, often inside Session::save_state). So an exporting run killed by a signal is made
    again from a clean slate, up to EXPORT_ATTEMPTS times, every crash printed; one that crashes
    every time fails. Runs that do not export get one attempt: a crash there fails at once."""

    EXPORT_ATTEMPTS = 5

    def __init__(self, home, script, ld_debug=None, before_each=None, attempts=1, **env):
        self.script = script
        self.crashes = []
        for attempt in range(attempts):
            if before_each:
                before_each()
            self.process = home.run([ARDOUR_LUA, os.path.join(LUA_DIR, script)],
                                    **env, **({"LD_DEBUG": "files", "LD_DEBUG_OUTPUT": ld_debug} if ld_debug else {}))
            if self.process.returncode >= 0:
                break
            self.crashes.append(self.process.returncode)
            print("\n%s: ardour7-lua died of signal %d (attempt %d of %d); its last words:\n%s"
                  % (script, -self.process.returncode, attempt + 1, attempts,
                     "\n".join(self.process.output.splitlines()[-6:])), file=sys.stderr)
        self.output = self.process.output
        self.pid = self.process.pid
        self.reports = {}
        for line in self.output.splitlines():
            if line.startswith("corvel: ") and "=" in line:
                key, value = line[len("corvel: "):].split("=", 1)
                self.reports.setdefault(key, []).append(value)
        if self.process.returncode != 0:
            raise HostError("%s failed (exit %d%s):\n%s" % (
                script, self.process.returncode,
                ", crashed in all %d attempts" % attempts if len(self.crashes) == attempts > 1 else "", self.output))

    def one(self, key):
        values = self.reports.get(key, [])
        if len(values) != 1:
            raise HostError("%s reported %s %d times:\n%s" % (self.script, key, len(values), self.output))
        return values[0]

    def all(self, key):
        return self.reports.get(key, [])


# ----------------------------------------------------------------------------------------- audio
def make_signal():
    """Four seconds of deterministic noise bursts, at different times and levels in each channel,
    over a faint noise floor with no silence anywhere: a delay, a gain, a lost or swapped channel
    or a fade shows wherever it happens. Values are float32, which a float WAV keeps exactly."""
    rng = np.random.default_rng(20240611)
    frames = 4 * RATE
    signal_ = (rng.standard_normal((frames, 2)) * 0.002).astype(np.float64)
    bursts = {0: [(0.10, 0.95), (1.05, 0.30), (2.20, 0.06), (3.30, 0.60)],
              1: [(0.55, 0.45), (1.60, 0.80), (2.70, 0.12), (3.55, 0.02)]}
    for channel, hits in bursts.items():
        for start, level in hits:
            a, n = int(start * RATE), int(0.25 * RATE)
            envelope = np.exp(-np.arange(n) / (0.06 * RATE))
            signal_[a:a + n, channel] += level * envelope * np.clip(rng.standard_normal(n) / 3.0, -1.0, 1.0)
    signal_[0] = (0.5, -0.25)                   # the very first and last frames are marked too
    signal_[-1] = (-0.125, 0.75)
    return np.clip(signal_, -0.999, 0.999).astype(np.float32)


def write_float_wav(path, samples):
    """samples: float32 array [frames] or [frames, channels]; a plain WAVE_FORMAT_IEEE_FLOAT file."""
    samples = np.asarray(samples, dtype="<f4")
    channels = 1 if samples.ndim == 1 else samples.shape[1]
    data = samples.tobytes()
    fmt = struct.pack("<HHIIHH", 3, channels, RATE, RATE * 4 * channels, 4 * channels, 32)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt)
        f.write(b"data" + struct.pack("<I", len(data)) + data)


def read_float_wav(path):
    """Returns (rate, float32 array [frames, channels]) of a 32-bit float WAV (plain or extensible)."""
    with open(path, "rb") as f:
        raw = f.read()
    if raw[:4] != b"RIFF" or raw[8:12] != b"WAVE":
        raise HostError("%s is no WAV file" % path)
    position, fmt, data = 12, None, None
    while position + 8 <= len(raw):
        chunk, size = raw[position:position + 4], struct.unpack("<I", raw[position + 4:position + 8])[0]
        body = raw[position + 8:position + 8 + size]
        if chunk == b"fmt ":
            fmt = body
        elif chunk == b"data":
            data = body
        position += 8 + size + (size & 1)
    if fmt is None or data is None:
        raise HostError("%s has no fmt or data chunk" % path)
    tag, channels, rate, _, _, bits = struct.unpack("<HHIIHH", fmt[:16])
    if tag == 0xFFFE and len(fmt) >= 26:
        tag = struct.unpack("<H", fmt[24:26])[0]
    if tag != 3 or bits != 32:
        raise HostError("%s is not 32-bit float (format tag %d, %d bits)" % (path, tag, bits))
    return rate, np.frombuffer(data, dtype="<f4").reshape(-1, channels)


def difference_report(expected, actual):
    """What went wrong between two [frames, 2] arrays, in words."""
    if expected.shape != actual.shape:
        return "shape %s instead of %s" % (actual.shape, expected.shape)
    lines = []
    differing = np.argwhere(expected != actual)
    frame, channel = differing[0]
    lines.append("%d of %d samples differ; first at frame %d channel %d: %r instead of %r"
                 % (len(differing), expected.size, frame, channel, float(actual[frame, channel]), float(expected[frame, channel])))
    lines.append("largest difference %g" % float(np.max(np.abs(expected.astype(np.float64) - actual))))
    if not np.any(actual):
        lines.append("the export is silent")
    if np.array_equal(expected[:, ::-1], actual):
        lines.append("the channels are swapped")
    for channel in range(2):
        reference = expected[:, channel].astype(np.float64)
        got = actual[:, channel].astype(np.float64)
        if np.dot(reference, reference) > 0:
            lines.append("channel %d: gain %.6f against the input" % (channel, np.dot(reference, got) / np.dot(reference, reference)))
        for shift in range(1, 4097):
            if np.array_equal(expected[:-shift, channel], actual[shift:, channel]):
                lines.append("channel %d is the input delayed by %d frames" % (channel, shift))
                break
    return "\n".join(lines)


# --------------------------------------------------------------------------- session file edits
def load_session_xml(session):
    return ElementTree.parse(session.file)


def put_signal_on_track(session, samples, superclock):
    """What Ardour's "import, copy to session" would leave: one mono float file per channel in
    interchange/NAME/audiofiles, a <Source> each with an EMPTY origin (a path there makes Ardour
    read that file as embedded, all channels from the first), a whole-file region, the same
    region on the track's playlist at 0 with no fades, and the session range around it."""
    interchange = glob.glob(os.path.join(session.dir, "interchange", "*", "audiofiles"))
    if len(interchange) != 1:
        raise HostError("expected one interchange/*/audiofiles folder in %s, found %s" % (session.dir, interchange))
    tree = load_session_xml(session)
    root = tree.getroot()
    counter = [int(root.get("id-counter"))]

    def new_id():
        counter[0] += 1
        return str(counter[0])

    frames = len(samples)
    ticks = superclock // RATE
    if ticks * RATE != superclock:
        raise HostError("Ardour's time unit (%d per second) is no whole multiple of %d Hz" % (superclock, RATE))
    length = "a%d@a0" % (frames * ticks)

    source_ids = []
    for channel, name in enumerate(("corvel-signal-L.wav", "corvel-signal-R.wav")):
        write_float_wav(os.path.join(interchange[0], name), samples[:, channel])
        source_ids.append(new_id())
        ElementTree.SubElement(root.find("Sources"), "Source", {
            "name": name, "type": "audio", "flags": "", "id": source_ids[-1], "captured-for": "", "take-id": "",
            "channel": "0", "origin": "", "gain": "1"})

    def region(whole_file):
        attributes = {
            "name": "corvel-signal", "muted": "0", "opaque": "1", "locked": "0", "video-locked": "0", "automatic": "0",
            "whole-file": "1" if whole_file else "0", "import": "1", "external": "0", "sync-marked": "0",
            "left-of-split": "0", "right-of-split": "0", "hidden": "0", "position-locked": "0", "valid-transients": "0",
            # Lengths need their "@position": Ardour 7.3 throws on a bare "a0" and drops the session.
            "start": "a0", "length": length, "position": "a0", "sync-position": "a0", "ancestral-start": "a0",
            "ancestral-length": "a0@a0", "stretch": "1", "shift": "1", "layering-index": "0", "tags": "", "contents": "0",
            "id": new_id(), "type": "audio", "envelope-active": "0", "default-fade-in": "0", "default-fade-out": "0",
            # Ardour's default 64-sample region fades would change the first and last samples.
            "fade-in-active": "0", "fade-out-active": "0", "scale-amplitude": "1", "channels": "2"}
        for index, source in enumerate(source_ids):
            attributes["source-%d" % index] = source
            attributes["master-source-%d" % index] = source
        return attributes

    ElementTree.SubElement(root.find("Regions"), "Region", region(True))
    playlists = [p for p in root.find("Playlists") if p.get("name") == TRACK]
    if len(playlists) != 1:
        raise HostError("expected one playlist named %r in the session" % TRACK)
    ElementTree.SubElement(playlists[0], "Region", region(False))
    ElementTree.SubElement(root.find("Locations"), "Location", {
        "id": new_id(), "name": "session", "start": "a0", "end": "a%d" % (frames * ticks),
        "flags": "IsSessionRange", "locked": "0", "timestamp": "0", "cue": "0"})
    root.set("id-counter", str(counter[0] + 1))
    tree.write(session.file, xml_declaration=True, encoding="UTF-8")


def corvel_processors(root):
    """The plug-in inserts in the session file: (route name, Processor element)."""
    found = []
    for route in root.iter("Route"):
        for processor in route.iter("Processor"):
            if processor.get("type") in ("lv2", "vst3", "ladspa", "lxvst", "luaproc"):
                found.append((route.get("name"), processor))
    return found


# ------------------------------------------------------------------------------- Corvel's state
def juce_base64_decode(text):
    """juce::MemoryBlock::fromBase64Encoding: "<size>.<6-bit chars, least significant first>"."""
    size, _, chars = text.partition(".")
    value = 0
    for index, char in enumerate(chars):
        value |= JUCE_BASE64.index(char) << (6 * index)
    return value.to_bytes(max(int(size), (len(chars) * 6 + 7) // 8), "little")[:int(size)]


def juce_base64_encode(data):
    value = int.from_bytes(data, "little")
    return "%d.%s" % (len(data), "".join(JUCE_BASE64[(value >> (6 * i)) & 63] for i in range((len(data) * 8 + 5) // 6)))


def xml_from_binary(blob):
    """Corvel's state bytes (copyXmlToBinary) -> (XML text, bytes after it)."""
    if len(blob) < 9:
        raise HostError("a state of %d bytes is too short: %r" % (len(blob), blob))
    magic, length = struct.unpack("<II", blob[:8])
    if magic != XML_MAGIC or len(blob) < 9 + length or blob[8 + length] != 0:
        raise HostError("not a JUCE XML state: %r" % blob[:64])
    return blob[8:8 + length].decode("utf-8"), blob[9 + length:]


def split_takes(rest):
    """The bytes after Corvel's XML -> (its block of takes, what follows it). The block: "CRVS",
    version and count (16 bits each), a saved flag per take, then each take's record (a 56-byte
    header whose bytes 48-51 give the length of its packed audio)."""
    if rest[:4] != b"CRVS":
        return b"", rest
    count = struct.unpack("<H", rest[6:8])[0]
    end = 8 + count
    for _ in range(count):
        end += 56 + struct.unpack("<I", rest[end + 48:end + 52])[0]
    if end > len(rest):
        raise HostError("the block of takes is cut short")
    return rest[:end], rest[end:]


def xml_to_binary(text):
    data = text.encode("utf-8")
    return struct.pack("<II", XML_MAGIC, len(data)) + data + b"\0"


def vst3_preset_chunks(blob):
    """Ardour stores a VST3 plug-in's state as a VST3 preset file: "VST3", version, class id,
    offset of the chunk list; the list names each chunk ("Comp" is the component's state)."""
    if blob[:4] != b"VST3" or len(blob) < 48:
        raise HostError("the VST3 chunk is no VST3 preset: %r" % blob[:48])
    version, class_id, list_offset = struct.unpack("<I32sq", blob[4:48])
    if blob[list_offset:list_offset + 4] != b"List":
        raise HostError("the VST3 preset has no chunk list at %d" % list_offset)
    count = struct.unpack("<I", blob[list_offset + 4:list_offset + 8])[0]
    chunks = []
    for index in range(count):
        entry = list_offset + 8 + 20 * index
        chunk_id, offset, size = struct.unpack("<4sqq", blob[entry:entry + 20])
        chunks.append((chunk_id, blob[offset:offset + size]))
    return version, class_id, chunks


def vst3_preset(version, class_id, chunks):
    body, entries, offset = b"", b"", 48
    for chunk_id, data in chunks:
        entries += struct.pack("<4sqq", chunk_id, offset, len(data))
        body += data
        offset += len(data)
    return (b"VST3" + struct.pack("<I32sq", version, class_id, 48 + len(body)) + body
            + b"List" + struct.pack("<I", len(chunks)) + entries)


class StoredState:
    """Corvel's state where Ardour keeps it: for LV2 a JUCE base64 string in
    plugins/<id>/<state-dir>/state.ttl; for VST3 the base64 <chunk> in the session file, a VST3
    preset whose component chunk is Corvel's state followed by JUCE's bypass data."""

    LV2_STRING = re.compile(r'(corvel:StateString>\s*")([^"]*)(")')

    def __init__(self, session):
        self.session = session
        self.tree = load_session_xml(session)
        processors = [p for route, p in corvel_processors(self.tree.getroot()) if route == TRACK]
        if len(processors) != 1:
            raise HostError("expected one plug-in insert on %r in the session file, found %d" % (TRACK, len(processors)))
        self.processor = processors[0]

    # ---- LV2
    def _ttl_path(self):
        node = self.processor.find("lv2")
        if node is None or not node.get("state-dir"):
            raise HostError("the LV2 insert names no state folder: %s" % ElementTree.tostring(self.processor)[:400])
        return os.path.join(self.session.dir, "plugins", self.processor.get("id"), node.get("state-dir"), "state.ttl")

    def _lv2_string(self):
        with open(self._ttl_path(), encoding="utf-8") as f:
            ttl = f.read()
        found = self.LV2_STRING.findall(ttl)
        if len(found) != 1:
            raise HostError("expected one StateString in %s:\n%s" % (self._ttl_path(), ttl))
        return ttl, found[0][1]

    # ---- VST3
    def _chunk_node(self):
        node = self.processor.find("vst3/chunk")
        if node is None or not (node.text or "").strip():
            raise HostError("the VST3 insert has no <chunk>: %s" % ElementTree.tostring(self.processor)[:400])
        return node

    def _vst3_component(self):
        version, class_id, chunks = vst3_preset_chunks(base64.b64decode(self._chunk_node().text))
        components = [data for chunk_id, data in chunks if chunk_id == b"Comp"]
        if len(components) != 1:
            raise HostError("expected one component chunk in the VST3 preset, found %s" % [c for c, _ in chunks])
        return version, class_id, chunks

    # ---- both
    def parts(self):
        """Corvel's state as stored: its XML and its block of takes, after checking that the
        wrapping is understood exactly."""
        if self.processor.get("type") == "lv2":
            _, string = self._lv2_string()
            blob = juce_base64_decode(string)
            if juce_base64_encode(blob) != string:
                raise HostError("JUCE base64 does not round-trip: %s" % string[:200])
            text, rest = xml_from_binary(blob)
            takes, rest = split_takes(rest)
            if rest:
                raise HostError("unexpected bytes after the LV2 state: %r" % rest[:64])
            return text, takes
        version, class_id, chunks = self._vst3_component()
        if vst3_preset(version, class_id, chunks) != base64.b64decode(self._chunk_node().text):
            raise HostError("the VST3 preset does not round-trip")
        component = dict(chunks)[b"Comp"]
        text, rest = xml_from_binary(component)
        takes, rest = split_takes(rest)
        if not rest.endswith(JUCE_PRIVATE_DATA):
            raise HostError("the VST3 component state does not end with JUCE's private data: %r" % rest[:64])
        return text, takes

    def text(self):
        return self.parts()[0]

    def takes(self):
        return self.parts()[1]

    def attributes(self):
        element = ElementTree.fromstring(self.text().split("?>", 1)[-1])
        if element.tag != STATE_TAG:
            raise HostError("the stored state is <%s>, not <%s>" % (element.tag, STATE_TAG))
        return dict(element.attrib)

    def store(self, takes=None, **changes):
        """Writes Corvel's state with the given attributes changed (and the given block of takes,
        or the stored one), exactly where Ardour reads it."""
        text, stored_takes = self.parts()
        takes = stored_takes if takes is None else takes
        for name, value in changes.items():
            text, n = re.subn(r'\b%s="[^"]*"' % name, '%s="%s"' % (name, value), text)
            if n != 1:
                raise HostError("the stored state has no single %s attribute: %s" % (name, text))
        if self.processor.get("type") == "lv2":
            ttl, string = self._lv2_string()
            ttl = self.LV2_STRING.sub(lambda m: m.group(1) + juce_base64_encode(xml_to_binary(text) + takes) + m.group(3), ttl)
            with open(self._ttl_path(), "w", encoding="utf-8") as f:
                f.write(ttl)
        else:
            version, class_id, chunks = self._vst3_component()
            _, rest = xml_from_binary(dict(chunks)[b"Comp"])
            _, private = split_takes(rest)
            chunks = [(cid, xml_to_binary(text) + takes + private if cid == b"Comp" else data) for cid, data in chunks]
            self._chunk_node().text = base64.b64encode(vst3_preset(version, class_id, chunks)).decode("ascii")
            self.tree.write(self.session.file, xml_declaration=True, encoding="UTF-8")
        return text


# ------------------------------------------------------------------------------------ the tests
HOME = None


def setUpModule():
    global HOME
    HOME = PrivateHome()
    atexit.register(HOME.tear_down)     # also when an interruption skips tearDownModule
    try:
        HOME.set_up()
    except BaseException:
        HOME.tear_down()
        raise


def tearDownModule():
    HOME.tear_down()


class Session:
    def __init__(self, fmt):
        self.name = "corvel-" + fmt
        self.dir = os.path.join(HOME.root, self.name)
        self.file = os.path.join(self.dir, self.name + ".ardour")


class CorvelInArdour:
    """The same checks for each format; FORMAT names it."""

    FORMAT = None

    @classmethod
    def setUpClass(cls):
        cls.session = Session(cls.FORMAT)
        cls.plugin_id = LV2_URI if cls.FORMAT == "lv2" else VST3_NAME
        started = time.monotonic()
        cls.created = cls.lua("create.lua")
        cls.input = make_signal()
        put_signal_on_track(cls.session, cls.input, int(cls.created.one("superclock")))

        cls.export_dir = os.path.join(HOME.root, cls.session.name + "-export")
        cls.ld_debug = os.path.join(HOME.root, cls.session.name + "-ld")

        def clean_slate():
            for folder in (cls.export_dir, cls.ld_debug):
                shutil.rmtree(folder, ignore_errors=True)
                os.makedirs(folder)

        cls.exported = cls.lua("export.lua", ld_debug=os.path.join(cls.ld_debug, "ld"), before_each=clean_slate,
                               attempts=LuaRun.EXPORT_ATTEMPTS,
                               CORVEL_EXPORT_DIR=cls.export_dir, CORVEL_EXPORT_PRESET=EXPORT_PRESET_ID)
        # What the tests below read, taken before the state test edits the session.
        with open(cls.session.file, "rb") as f:
            cls.saved_after_export = ElementTree.fromstring(f.read())
        cls.state_after_export = StoredState(cls.session).attributes()
        print("\n%s session made and exported in %.1f s" % (cls.FORMAT, time.monotonic() - started), file=sys.stderr)

    @classmethod
    def lua(cls, script, ld_debug=None, before_each=None, attempts=1, **env):
        return LuaRun(HOME, script, ld_debug=ld_debug, before_each=before_each, attempts=attempts,
                      CORVEL_SESSION_DIR=cls.session.dir,
                      CORVEL_SESSION_NAME=cls.session.name, CORVEL_TRACK_NAME=TRACK,
                      CORVEL_PLUGIN_FORMAT=cls.FORMAT, CORVEL_PLUGIN_ID=cls.plugin_id, **env)

    def expected_type(self, run):
        return run.one("lv2-type" if self.FORMAT == "lv2" else "vst3-type")

    def expected_unique_id(self):
        return LV2_URI if self.FORMAT == "lv2" else HOME.vst3_uid

    def assert_one_corvel_insert(self, run):
        """Exactly one plug-in insert on the track, Corvel of this format, active, stereo in and out."""
        inserts = run.all("insert")
        self.assertEqual(len(inserts), 1, "plug-in inserts on the track:\n%s" % run.output)
        index, kind, unique_id, name, active, ins, outs = inserts[0].split("|")
        self.assertEqual((kind, unique_id, name, active, ins, outs),
                         (self.expected_type(run), self.expected_unique_id(), "Corvel", "true", "2", "2"), run.output)

    # ---------------------------------------------------------------- pass-through
    def test_the_exported_master_bus_is_the_input_bit_for_bit(self):
        run = self.exported
        self.assertEqual((run.one("backend"), run.one("engine-rate"), run.one("session-rate")), ("Dummy", "48000", "48000"))
        frames = len(self.input)
        self.assertEqual(run.all("region"), ["0|%d" % frames], "the signal's region on the track")
        self.assertEqual(run.one("range"), "0|%d" % frames, "the session range")
        self.assertEqual(run.one("exported"), "true", run.output)

        files = glob.glob(os.path.join(self.export_dir, "*.wav"))
        self.assertEqual(len(files), 1, "export folder: %s\n%s" % (os.listdir(self.export_dir), run.output))
        rate, output = read_float_wav(files[0])
        self.assertEqual(rate, RATE)
        self.assertEqual(output.shape, self.input.shape,
                         "the export covers the session range exactly (%d frames, stereo)" % frames)
        if not np.array_equal(output, self.input):
            self.fail("the export differs from the input:\n" + difference_report(self.input, output))

    # ---------------------------------------------------------------- Corvel ran
    def test_corvel_itself_ran_not_a_dry_track(self):
        # 1. The insert Ardour loaded and saved is Corvel of this format, stereo, active.
        self.assert_one_corvel_insert(self.created)
        self.assert_one_corvel_insert(self.exported)
        processors = corvel_processors(self.saved_after_export)
        self.assertEqual([(route, p.get("type"), p.get("unique-id"), p.get("name")) for route, p in processors],
                         [(TRACK, self.FORMAT, self.expected_unique_id(), "Corvel")])
        processor = processors[0][1]
        for node in ("ConfiguredInput", "ConfiguredOutput"):
            self.assertEqual(processor.find(node + "/Channels").get("count"), "2", node)

        # 2. The dynamic linker loaded and initialised this format's binary from the private copy,
        #    in the exporting process, and not the other format's.
        loaded = self.loaded_binaries()
        own, other = (os.path.realpath(b) for b in ((HOME.lv2_bundle, HOME.vst3_bundle) if self.FORMAT == "lv2"
                                                    else (HOME.vst3_bundle, HOME.lv2_bundle)))
        self.assertTrue(any(path.startswith(own + os.sep) for path in loaded.get(self.exported.pid, [])),
                        "Corvel's %s binary was not loaded by the exporting process %d: %s"
                        % (self.FORMAT, self.exported.pid, loaded))
        self.assertFalse(any(path.startswith(other + os.sep) for paths in loaded.values() for path in paths), loaded)

        # 3. Ardour timed the insert's run while exporting.
        valid, shortest, longest, average = self.exported.one("dsp-stats").split("|")
        self.assertEqual(valid, "true", "Ardour has no DSP timing of the insert:\n" + self.exported.output)
        self.assertGreater(int(longest), 0, "the longest call of the insert, in microseconds")

        # 4. The stored state is Corvel's own settings element, with its defaults: only Corvel's
        #    getStateInformation writes it (the reopen test shows its restore at work).
        self.assertEqual(self.state_after_export,
                         {"columns": "6", "rows": "2", "retriggerMs": "70", "detection": "Onset", "instruments": "sfz,dspreset"})

    def loaded_binaries(self):
        """pid -> shared objects initialised ("calling init") in the LD_DEBUG=files log."""
        loaded = {}
        for path in glob.glob(os.path.join(self.ld_debug, "ld.*")):
            with open(path, errors="replace") as f:
                for line in f:
                    match = re.match(r"\s*(\d+):\s+calling init: (\S+)", line)
                    if match and "Corvel" in match.group(2):
                        loaded.setdefault(int(match.group(1)), []).append(os.path.realpath(match.group(2)))
        return loaded

    # ---------------------------------------------------------------- state
    def test_a_state_edited_in_the_session_comes_back_exact_or_clamped(self):
        # Ardour hands the stored state to Corvel on opening and asks Corvel for it again on
        # saving, so what is stored afterwards is what Corvel made of it. Clamping is Corvel's own
        # code: Ardour would give back 9 / 7 / 10 untouched.
        cases = (({"columns": 3, "rows": 1, "retriggerMs": 95, "detection": "Onset"},
                  {"columns": "3", "rows": "1", "retriggerMs": "95", "detection": "Onset"}),
                 ({"columns": 9, "rows": 7, "retriggerMs": 10, "detection": "Level"},
                  {"columns": "6", "rows": "2", "retriggerMs": "20", "detection": "Level"}))
        for stored, expected in cases:
            with self.subTest(stored=stored):
                written = StoredState(self.session).store(**stored)
                self.assertEqual({k: v for k, v in StoredState(self.session).attributes().items() if k in stored},
                                 {k: str(v) for k, v in stored.items()}, "the edit did not land: " + written)
                reopened = self.lua("resave.lua")
                self.assertEqual(reopened.one("backend"), "Dummy")
                self.assert_one_corvel_insert(reopened)
                after = StoredState(self.session)
                self.assertEqual(after.attributes(), dict(expected, instruments="sfz,dspreset"),
                                 "what Corvel reports after restoring %s" % stored)
                if self.FORMAT == "vst3":
                    # The host's Detection parameter follows the restored mode (an LV2 host sees it
                    # as a property, whose value Ardour does not store in the session file).
                    parameter = after.processor.find("Controllable[@name='Detection']")
                    self.assertIsNotNone(parameter, "no Detection parameter on the VST3 insert")
                    self.assertEqual(parameter.get("value"), "1" if expected["detection"] == "Onset" else "0")


    def test_takes_in_the_project_come_back_in_a_new_ardour(self):
        # A project whose Corvel holds eight takes (captured for real by Corvel's processor):
        # after a new Ardour process opened it and saved it again, Corvel gave back the same
        # takes, byte for byte. Had it not restored them, it would have given back none.
        made = subprocess.run([STATE_WITH_TAKES, os.path.join(HOME.root, "takes.state"), "8"], capture_output=True, text=True,
                              stdin=subprocess.DEVNULL, timeout=120)
        self.assertEqual(made.returncode, 0, made.stdout + made.stderr)
        with open(os.path.join(HOME.root, "takes.state"), "rb") as f:
            text, rest = xml_from_binary(f.read())
        takes, _ = split_takes(rest)
        self.assertGreater(len(takes), 10000)

        StoredState(self.session).store(takes=takes, columns=6, rows=2)
        self.assertEqual(StoredState(self.session).takes(), takes, "the takes did not land in the session")
        reopened = self.lua("resave.lua")
        self.assert_one_corvel_insert(reopened)
        self.assertEqual(StoredState(self.session).takes(), takes)


class Lv2InArdour(CorvelInArdour, unittest.TestCase):
    FORMAT = "lv2"


class Vst3InArdour(CorvelInArdour, unittest.TestCase):
    FORMAT = "vst3"


if __name__ == "__main__":
    # A CI timeout sends SIGTERM: unwind like Ctrl-C, so Ardour's process groups and the
    # temporary HOME go too.
    signal.signal(signal.SIGTERM, signal.default_int_handler)
    why = ardour_missing()
    if why:
        print("test_ardour.py: skipped: " + why, file=sys.stderr)
        sys.exit(77)
    unittest.main(verbosity=2)
