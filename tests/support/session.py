"""A real session for end-to-end tests: a JACK server with the dummy backend, an X server, a small
window manager and the Corvel app, each started here and stopped here (and only those)."""

import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
import uuid


class SessionError(RuntimeError):
    pass


def _wait_for(condition, timeout, what, interval=0.05):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        result = condition()
        if result:
            return result
        time.sleep(interval)
    raise SessionError("timed out after %.1f s waiting for %s" % (timeout, what))


class Session:
    """Use as a context manager; everything started is stopped on exit, also after a failure."""

    def __init__(self, app_path, home=None, rate=48000, period=256, jack=True, window_manager=True,
                 screen="1280x800x24", synchronous=False):
        self.app_path = app_path
        self.rate, self.period = rate, period
        self.use_jack, self.use_wm, self.screen = jack, window_manager, screen
        # Synchronous: the server waits for every client each cycle, so a client the loaded
        # machine makes late is late, not skipped (the dummy backend has no clock to keep).
        self.synchronous = synchronous
        self.scratch = tempfile.mkdtemp(prefix="corvel-session-")
        self.home = home or os.path.join(self.scratch, "home")
        os.makedirs(self.home, exist_ok=True)
        self.server_name = "corvel-%d-%s" % (os.getpid(), uuid.uuid4().hex[:8])
        self.display = None
        self.processes = []          # (name, Popen) in start order
        self.app = None
        self.logs = {}

    # ------------------------------------------------------------------ lifecycle
    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.stop()
            raise
        return self

    def __exit__(self, *exc):
        self.stop()
        return False

    def env(self, **extra):
        e = dict(os.environ)
        e["HOME"] = self.home
        e["JACK_DEFAULT_SERVER"] = self.server_name
        e["JACK_NO_AUDIO_RESERVATION"] = "1"
        e.pop("JACK_PLAY_CONNECT_TO", None)
        if self.display:
            e["DISPLAY"] = self.display
        else:
            e.pop("DISPLAY", None)
        e.update({k: v for k, v in extra.items() if v is not None})
        return e

    def _spawn(self, name, args, env=None, **kwargs):
        path = os.path.join(self.scratch, name + ".log")
        self.logs[name] = path
        with open(path, "wb") as log:  # the child keeps its own copy of the descriptor
            process = subprocess.Popen(args, env=env or self.env(), stdin=subprocess.DEVNULL, stdout=log,
                                       stderr=subprocess.STDOUT, start_new_session=True, **kwargs)
        self.processes.append((name, process))
        return process

    def start(self):
        if self.use_jack:
            self.start_jack()
        self.start_x()
        if self.use_wm:
            openbox = self._spawn("openbox", ["openbox", "--sm-disable"])
            try:
                def managed():
                    if openbox.poll() is not None:
                        raise SessionError("openbox exited (%s)" % openbox.returncode)
                    return "window id" in self._run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], check=False).stdout
                _wait_for(managed, 30, "the window manager")
            except SessionError as e:
                raise SessionError("%s\n%s" % (e, self.log("openbox")))

    def start_jack(self):
        args = ["jackd", "-n", self.server_name, "-r"] + (["-S"] if self.synchronous else []) + [
            "-d", "dummy", "-r", str(self.rate), "-p", str(self.period), "-C", "2", "-P", "2"]
        server = self._spawn("jackd", args)
        try:
            _wait_for(lambda: server.poll() is None and "system:playback_1" in self.jack_ports(), 15, "the JACK server")
        except SessionError:
            # JACK's registry keeps a slot for each server that was killed rather than stopped,
            # and refuses a ninth. With no server running at all, the registry holds only such
            # slots: it is cleared and the server started once more.
            if "Too many servers already active" not in self.log("jackd") or \
                    subprocess.run(["pgrep", "-x", "jackd"], capture_output=True).returncode == 0:
                raise
            self._stop("jackd")
            for stale in ["/dev/shm/jack-shm-registry"]:
                if os.path.exists(stale):
                    os.remove(stale)
            server = self._spawn("jackd", args)
            _wait_for(lambda: server.poll() is None and "system:playback_1" in self.jack_ports(), 15, "the JACK server")

    def stop_jack(self):
        self._stop("jackd")

    def start_x(self):
        read_end, write_end = os.pipe()
        self._spawn("xvfb", ["Xvfb", "-displayfd", str(write_end), "-screen", "0", self.screen, "-nolisten", "tcp", "-noreset"],
                    pass_fds=(write_end,))
        os.close(write_end)
        with os.fdopen(read_end) as f:
            number = f.readline().strip()
        if not number:
            raise SessionError("Xvfb did not start:\n" + self.log("xvfb"))
        self.display = ":" + number
        _wait_for(lambda: self._run(["xdpyinfo"], check=False).returncode == 0, 20, "the X server to answer")

    def start_app(self, **extra_env):
        self.app = self._spawn("corvel", [self.app_path], env=self.env(**extra_env))
        return self.app

    def _stop(self, name, timeout=5):
        for n, process in list(self.processes):
            if n != name:
                continue
            if process.poll() is None:
                try:
                    os.killpg(process.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
                try:
                    process.wait(timeout)
                except subprocess.TimeoutExpired:
                    os.killpg(process.pid, signal.SIGKILL)
                    process.wait()
            self.processes.remove((n, process))

    def stop(self):
        for name, _ in reversed(list(self.processes)):
            self._stop(name)
        if os.environ.get("CORVEL_KEEP_SESSION"):
            print("session files kept in", self.scratch)
        else:
            shutil.rmtree(self.scratch, ignore_errors=True)

    def log(self, name):
        path = self.logs.get(name)
        if not path or not os.path.exists(path):
            return ""
        with open(path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    # ------------------------------------------------------------------ helpers
    def _run(self, args, check=True, timeout=30, **extra_env):
        result = subprocess.run(args, env=self.env(**extra_env), capture_output=True, text=True,
                                stdin=subprocess.DEVNULL, timeout=timeout)
        if check and result.returncode != 0:
            raise SessionError("%s failed: %s" % (" ".join(args), result.stderr.strip()))
        return result

    def jack_ports(self):
        try:
            result = self._run(["jack_lsp"], check=False, timeout=10)
        except subprocess.TimeoutExpired:
            return []  # a server busy dropping a client that just quit: asked again by the caller's wait
        return result.stdout.split("\n") if result.returncode == 0 else []

    def wait_for_ports(self, ports, timeout=20):
        _wait_for(lambda: all(p in self.jack_ports() for p in ports), timeout, "JACK ports %s" % ports)

    def app_running(self):
        return self.app is not None and self.app.poll() is None

    def wait_app_exit(self, timeout=15):
        try:
            return self.app.wait(timeout)
        except subprocess.TimeoutExpired:
            raise SessionError("Corvel did not quit within %d s" % timeout)

    def window_id(self, timeout=20, name="^Corvel$"):
        def find():
            if self.app is not None and self.app.poll() is not None:
                raise SessionError("Corvel exited (%s) before showing its window:\n%s" % (self.app.returncode, self.log("corvel")))
            result = self._run(["xdotool", "search", "--onlyvisible", "--name", name], check=False)
            ids = result.stdout.split()
            return ids[0] if ids else None
        return _wait_for(find, timeout, "a window named %s" % name)

    def wait_window_gone(self, name, timeout=20, interval=0.05):
        """Waits until no visible window's title matches name (a dialog or message box closed)."""
        _wait_for(lambda: not self._run(["xdotool", "search", "--onlyvisible", "--name", name], check=False).stdout.strip(),
                  timeout, "the window %s to close" % name, interval=interval)

    def window_geometry(self, window):
        """The client area in screen coordinates: x, y, width, height (xwininfo's absolute
        position; xdotool's is off by the frame once a window manager has reparented it)."""
        out = self._run(["xwininfo", "-id", window]).stdout
        def field(label):
            match = re.search(label + r":\s+(-?\d+)", out)
            if not match:
                raise SessionError("xwininfo gave no %s:\n%s" % (label, out))
            return int(match.group(1))
        return field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height")

    def click(self, x, y, button=1):
        self._run(["xdotool", "mousemove", "--sync", str(x), str(y)])
        time.sleep(0.05)
        self._run(["xdotool", "click", str(button)])

    def click_in_window(self, window, x, y, button=1):
        wx, wy, _, _ = self.window_geometry(window)
        self.click(wx + x, wy + y, button)

    def key(self, *keys, window=None):
        args = ["xdotool", "key"]
        if window:
            args += ["--window", window]
        self._run(args + list(keys))

    def type_text(self, text):
        self._run(["xdotool", "type", "--delay", "20", text])

    def screenshot(self, path, window=None):
        """A PNG of the screen, or of the window's client area."""
        full = os.path.join(self.scratch, "screen.png")
        self._run(["import", "-window", "root", full])
        if window is None:
            shutil.copyfile(full, path)
            return path
        x, y, w, h = self.window_geometry(window)
        self._run(["convert", full, "-crop", "%dx%d+%d+%d" % (w, h, x, y), "+repage", path])
        return path

    def pixel(self, png, x, y):
        """The (r, g, b) of one pixel of a PNG file."""
        at = "p{%d,%d}" % (x, y)
        fmt = ",".join("%[fx:int(255*" + at + "." + c + "+0.5)]" for c in "rgb")
        out = self._run(["convert", png, "-format", fmt, "info:"]).stdout.strip()
        return tuple(int(v) for v in out.split(","))

    def close_window_with_button(self, window):
        """Clicks the window manager's close button, at the right end of the title bar."""
        x, y, w, _ = self.window_geometry(window)
        self.click(x + w - 11, y - 11)

    def settings_file(self):
        return os.path.join(self.home, ".Corvel", "Corvel.settings")

    def settings_values(self):
        """The keys of the app's settings file (a JUCE PropertiesFile in XML)."""
        import xml.etree.ElementTree as ElementTree
        root = ElementTree.parse(self.settings_file()).getroot()
        return {v.get("name"): (v.get("val") if v.get("val") is not None else v) for v in root.iter("VALUE")}

    def play_into_ports(self, wav_in, wav_out, seconds, ports, record_from="Corvel:out_%d"):
        """Like play_and_record, but the player is connected to exactly the given ports (a JACK
        client counts every connected port as active, so unconnected ones must stay so). The file
        should start with a second of silence: the player runs before it is connected."""
        recorder = self._spawn("jack-record-" + uuid.uuid4().hex[:6],
                               ["jack-record", "-n", "2", "-f", str(0x10003), "-p", record_from,
                                "-t", str(seconds), wav_out])
        time.sleep(0.3)
        player = self._spawn("jack-play-" + uuid.uuid4().hex[:6], ["jack-play", "-c", "3", wav_in])
        name = "jack-play-%d" % player.pid
        _wait_for(lambda: name + ":out_1" in self.jack_ports(), 10, "the player's ports")
        for index, port in enumerate(ports):
            self._run(["jack_connect", "%s:out_%d" % (name, index + 1), port])
        recorder.wait(seconds + 20)
        player.wait(20)
        if not os.path.exists(wav_out):
            raise SessionError("jack-record wrote nothing")
        return wav_out

    def play_and_record(self, wav_in, wav_out, seconds, play_to="Corvel:in_%d", record_from="Corvel:out_%d"):
        """Plays a file into the given ports while recording the other ports to a 24-bit WAV."""
        recorder = self._spawn("jack-record-" + uuid.uuid4().hex[:6],
                               ["jack-record", "-n", "2", "-f", str(0x10003), "-p", record_from,
                                "-t", str(seconds), wav_out])
        time.sleep(0.4)
        # Zero-order hold: at the server's own rate the file's samples go out unchanged.
        player = self._spawn("jack-play-" + uuid.uuid4().hex[:6], ["jack-play", "-c", "3", wav_in],
                             env=self.env(JACK_PLAY_CONNECT_TO=play_to))
        recorder.wait(seconds + 20)
        player.wait(20)
        if not os.path.exists(wav_out):
            raise SessionError("jack-record wrote nothing")
        return wav_out
