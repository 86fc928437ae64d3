"""Measures the idle CPU cost of the Corvel standalone app.

Starts a JACK server (dummy backend, 48 kHz, 256 frames), an X server of its own with openbox, and
the app with a fresh temporary HOME (the same session the app tests use), then reads the app's CPU
time (utime + stime of all its threads, /proc/PID/stat) over a fixed window in each state:
window shown, window minimised, window unmapped. Stops exactly what it started, also on Ctrl-C or
SIGTERM. Called by scripts/idle-cpu.sh."""

import argparse
import os
import re
import signal
import sys
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
from session import Session, SessionError, _wait_for  # noqa: E402

DEFAULT_APP = os.path.join(ROOT, "build", "Corvel_artefacts", "Release", "Standalone", "Corvel")
PORTS = ["Corvel:in_1", "Corvel:in_2", "Corvel:out_1", "Corvel:out_2"]
TICKS = os.sysconf("SC_CLK_TCK")


def _stat_fields(path):
    """The fields of a /proc stat file after the command name (which may hold spaces and ')')."""
    with open(path) as f:
        data = f.read()
    return data[data.rindex(")") + 2:].split()


def process_ticks(pid):
    """utime + stime of the whole process (all its threads), in clock ticks."""
    fields = _stat_fields("/proc/%d/stat" % pid)
    return int(fields[11]) + int(fields[12])   # fields 14 and 15 of proc(5)


def thread_ticks(pid):
    """{(tid, name): utime + stime} for each live thread of the process."""
    result = {}
    task_dir = "/proc/%d/task" % pid
    for tid in os.listdir(task_dir):
        try:
            with open(os.path.join(task_dir, tid, "comm")) as f:
                name = f.read().strip()
            fields = _stat_fields(os.path.join(task_dir, tid, "stat"))
        except (FileNotFoundError, ProcessLookupError):
            continue
        result[(int(tid), name)] = int(fields[11]) + int(fields[12])
    return result


def machine_busy_ticks():
    """(busy, total) jiffies of all CPUs together, from /proc/stat."""
    with open("/proc/stat") as f:
        values = [int(v) for v in f.readline().split()[1:]]
    idle = values[3] + (values[4] if len(values) > 4 else 0)    # idle + iowait
    total = sum(values[:8])                                     # guest time is already in user
    return total - idle, total


def loadavg():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def measure(session, label, seconds, per_thread):
    pid = session.app.pid
    if not session.app_running():
        raise SessionError("Corvel exited (%s) before '%s':\n%s" % (session.app.returncode, label, session.log("corvel")))
    threads_before = thread_ticks(pid) if per_thread else None
    busy0, total0 = machine_busy_ticks()
    start_ticks, start = process_ticks(pid), time.monotonic()
    time.sleep(seconds)
    end_ticks, end = process_ticks(pid), time.monotonic()
    busy1, total1 = machine_busy_ticks()
    if not session.app_running():
        raise SessionError("Corvel exited (%s) during '%s':\n%s" % (session.app.returncode, label, session.log("corvel")))

    percent = 100.0 * (end_ticks - start_ticks) / TICKS / (end - start)
    machine = 100.0 * (busy1 - busy0) / max(1, total1 - total0)
    print("%s: %.1f %% of a core" % (label, percent))
    print("    (%.1f s; whole machine %.0f %% busy over %d cores; load average %s)"
          % (end - start, machine, os.cpu_count() or 0, loadavg()))
    if per_thread:
        threads_after = thread_ticks(pid)
        rows = []
        for key, ticks in threads_after.items():
            used = ticks - threads_before.get(key, 0)
            if used > 0:
                rows.append((used, key))
        for used, (tid, name) in sorted(rows, reverse=True):
            print("      thread %-7d %-16s %5.1f %%" % (tid, name, 100.0 * used / TICKS / (end - start)))
    sys.stdout.flush()
    return percent


def window_state(session, window):
    """The window's map state from xwininfo and its ICCCM WM_STATE (Normal, Iconic or none)."""
    info = session._run(["xwininfo", "-id", window], check=False).stdout
    map_state = re.search(r"Map State:\s+(\S+)", info)
    prop = session._run(["xprop", "-id", window, "WM_STATE"], check=False).stdout
    wm_state = re.search(r"window state:\s+(\S+)", prop)
    return (map_state.group(1) if map_state else "?"), (wm_state.group(1) if wm_state else "none")


def wait_state(session, window, accept, what, timeout=10):
    _wait_for(lambda: accept(*window_state(session, window)), timeout, what, interval=0.1)


def run(app, seconds, settle, per_thread, keep_hidden):
    session = Session(app)
    session.server_name = "corvel-idle-%d" % os.getpid()
    with session:
        print("load average at start: %s" % loadavg())
        session.start_app(NO_AT_BRIDGE="1")
        session.wait_for_ports(PORTS)
        window = session.window_id()
        time.sleep(settle)
        print("app pid %d, window %s, %s s per state, %s s settling, %d ticks/s"
              % (session.app.pid, window, seconds, settle, TICKS))
        sys.stdout.flush()

        wait_state(session, window, lambda m, w: m == "IsViewable", "the window to be shown")
        measure(session, "idle, window shown", seconds, per_thread)

        session._run(["xdotool", "windowminimize", "--sync", window])
        wait_state(session, window, lambda m, w: w == "Iconic", "the window to be minimised")
        time.sleep(settle)
        measure(session, "idle, window minimised", seconds, per_thread)

        if keep_hidden:
            # Back to normal first, then unmapped by the client side (what hiding the window does).
            session._run(["xdotool", "windowactivate", "--sync", window])
            wait_state(session, window, lambda m, w: m == "IsViewable", "the window to be restored")
            time.sleep(1.0)
            session._run(["xdotool", "windowunmap", "--sync", window])
            wait_state(session, window, lambda m, w: m == "IsUnMapped" and w != "Iconic", "the window to be unmapped")
            time.sleep(settle)
            measure(session, "idle, window hidden (unmapped)", seconds, per_thread)

        print("load average at end: %s" % loadavg())
        if not session.app_running():
            raise SessionError("Corvel exited (%s):\n%s" % (session.app.returncode, session.log("corvel")))


def main():
    parser = argparse.ArgumentParser(description="Idle CPU cost of the Corvel standalone app, as % of one core.", prog="idle-cpu.sh")
    parser.add_argument("app", nargs="?", default=DEFAULT_APP, help="the standalone app (default: %(default)s)")
    parser.add_argument("--seconds", type=float, default=20.0, help="measuring window per state (default 20)")
    parser.add_argument("--settle", type=float, default=5.0, help="wait before measuring a state (default 5)")
    parser.add_argument("--threads", action="store_true", help="also show CPU per thread")
    parser.add_argument("--no-hidden", action="store_true", help="skip the unmapped-window state")
    args = parser.parse_args()
    if args.seconds <= 0 or args.settle < 0:
        parser.error("--seconds must be positive and --settle not negative")
    app = os.path.abspath(args.app)
    if not (os.path.isfile(app) and os.access(app, os.X_OK)):
        print("idle-cpu: no executable app at %s (build it first)" % app, file=sys.stderr)
        return 2

    # A termination request unwinds like Ctrl-C, so the session stops what it started; a second
    # request while that happens is ignored rather than cutting the clean-up short.
    def stop(signum, _frame):
        for s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            signal.signal(s, signal.SIG_IGN)
        raise KeyboardInterrupt("signal %d" % signum)

    for s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(s, stop)

    try:
        run(app, args.seconds, args.settle, args.threads, not args.no_hidden)
    except KeyboardInterrupt:
        print("idle-cpu: interrupted; everything it started is stopped", file=sys.stderr)
        return 130
    except SessionError as e:
        print("idle-cpu: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
