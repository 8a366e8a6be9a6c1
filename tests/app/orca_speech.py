#!/usr/bin/python3
"""What the Orca screen reader says while the review is done from the keyboard alone.

Starts a private desktop session of its own (an Xvfb display, a session bus, the accessibility
bus, speech-dispatcher with its dummy output, which plays nothing) and Orca in it with its speech
written down as it happens. Then it drives umbraveil by keys, as a blind user would, and checks the
words Orca speaks at every step: the review opening, the first match with its category and its
tick, unticking it, adding and moving an area, the next page, and applying.

A control first proves the harness: an ordinary check box of the main window, toggled with Space,
must be spoken "not checked" and "checked"; if it is not, the session is broken, not the window.

Usage: orca_speech.py UMBRAVEIL SCRATCH_DIR [--keep]
Everything it starts is stopped again at the end; --keep leaves the scratch directory (with
Orca's log, orca.log) for a look afterwards.
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

# Patient enough for a loaded two-core machine: Orca and the program share it with builds.
START_TIMEOUT = 90.0
STEP_TIMEOUT = 30.0
QUIET = 1.5  # seconds without new speech after which a step is taken as said

# "SPEECH OUTPUT: 'text'" and, for some lines, the voice after it.
SPEECH = re.compile(r"SPEECH OUTPUT: '(.*)'(\{.*\})?$")

LAUNCHER = """
import runpy, sys
sys.argv = ["orca", "--user-prefs", {prefs!r}]
space = runpy.run_path("/usr/bin/orca", run_name="orca_launcher")
from orca import debug
debug.debugLevel = debug.LEVEL_ALL
debug.eventDebugLevel = debug.LEVEL_OFF
debug.debugFile = open({log!r}, "w", buffering=1)
# Orca refuses to start beside any other process named orca on the machine; this one is private.
space["main"].__globals__["otherOrcas"] = lambda: []
sys.exit(space["main"]())
"""

SPEECHD_CONF = """LogLevel 3
LogDir "{logs}"
AudioOutputMethod "libao"
AddModule "dummy" "sd_dummy" ""
DefaultModule dummy
Timeout 0
"""


class Session:
    """A private desktop: display, buses, speech server and Orca, stopped in reverse order."""

    def __init__(self, scratch):
        self.scratch = scratch
        self.processes = []
        self.env = None
        self.orca_log = os.path.join(scratch, "orca.log")
        self.runtime = None

    def start(self, program_env):
        home = os.path.join(self.scratch, "home")
        # Sockets live here, and a socket's path has room for about a hundred bytes: a deep build
        # folder would not leave it, so the runtime folder is a short one of its own.
        runtime = self.runtime = tempfile.mkdtemp(prefix="orca-run-")
        config = os.path.join(home, ".config")
        logs = os.path.join(self.scratch, "logs")
        prefs = os.path.join(self.scratch, "orca-prefs")
        for d in (home, config, logs, prefs, os.path.join(config, "speech-dispatcher")):
            os.makedirs(d, exist_ok=True)
        os.chmod(runtime, 0o700)
        env = {k: v for k, v in os.environ.items() if not k.startswith(("DBUS_", "AT_SPI", "QT_", "XDG_", "SPEECHD"))}
        env.update(HOME=home, XDG_RUNTIME_DIR=runtime, XDG_CONFIG_HOME=config, LANG="C.UTF-8", LC_ALL="C.UTF-8",
                   GSETTINGS_BACKEND="memory", NO_AT_BRIDGE="0")
        env.pop("DISPLAY", None)

        # The display: Xvfb picks a free number and writes it to the pipe.
        read_end, write_end = os.pipe()
        xvfb = self.spawn(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
                          env, pass_fds=(write_end,))
        os.close(write_end)
        with os.fdopen(read_end) as pipe:
            number = pipe.readline().strip()
        if not number or xvfb.poll() is not None:
            raise RuntimeError("Xvfb did not start")
        env["DISPLAY"] = ":" + number

        # The session bus, and through it the accessibility bus.
        bus = self.spawn(["dbus-daemon", "--session", "--nofork", "--print-address=1"], env, stdout=subprocess.PIPE)
        env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().decode().strip()
        wait_until("the accessibility bus", lambda: subprocess.run(
            ["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
             "org.a11y.Bus.GetAddress"], env=env, capture_output=True).returncode == 0)

        # Speech that goes nowhere, with a server of our own that Orca connects to.
        with open(os.path.join(config, "speech-dispatcher", "speechd.conf"), "w") as conf:
            conf.write(SPEECHD_CONF.format(logs=logs))
        with open(os.path.join(home, ".libao"), "w") as ao:
            ao.write("default_driver=null\n")
        self.spawn(["speech-dispatcher", "--run-single", "--timeout", "0", "--config-dir",
                    os.path.join(config, "speech-dispatcher"), "--log-dir", logs], env)
        socket = os.path.join(runtime, "speech-dispatcher", "speechd.sock")
        wait_until("the speech server", lambda: os.path.exists(socket))

        launcher = os.path.join(self.scratch, "orca_launcher.py")
        with open(launcher, "w") as out:
            out.write(LAUNCHER.format(prefs=prefs, log=self.orca_log))
        self.spawn(["/usr/bin/python3", launcher], env, stdout=open(os.path.join(logs, "orca.out"), "w"),
                   stderr=subprocess.STDOUT)
        wait_until("Orca to speak", lambda: self.spoken())
        self.env = dict(env, **program_env)

    def spawn(self, argv, env, **kwargs):
        kwargs.setdefault("stdout", subprocess.DEVNULL)
        kwargs.setdefault("stderr", subprocess.DEVNULL)
        proc = subprocess.Popen(argv, env=env, start_new_session=True, **kwargs)
        self.processes.append(proc)
        return proc

    def spoken(self):
        try:
            with open(self.orca_log, errors="replace") as log:
                return [m.group(1) for m in map(SPEECH.search, log) if m]
        except FileNotFoundError:
            return []

    def stop(self):
        # Last started first, each gone before the next is stopped: a speech client that outlives
        # its server would start one of its own. Each was started in a session of its own, so its
        # children go with it.
        for proc in reversed(self.processes):
            if proc.poll() is not None:
                continue
            try:
                os.killpg(proc.pid, signal.SIGTERM)
                proc.wait(timeout=10)
            except ProcessLookupError:
                pass
            except subprocess.TimeoutExpired:
                os.killpg(proc.pid, signal.SIGKILL)
                proc.wait()
        # Anything that slipped away all the same (a server a client spawned and detached) still
        # lives in this session's home, which no other process has.
        for pid in os.listdir("/proc"):
            if not pid.isdigit() or int(pid) == os.getpid():
                continue
            try:
                with open("/proc/%s/environ" % pid, "rb") as environ:
                    ours = ("HOME=%s\0" % os.path.join(self.scratch, "home")).encode() in environ.read()
            except OSError:
                continue
            if ours:
                try:
                    os.kill(int(pid), signal.SIGKILL)
                except ProcessLookupError:
                    pass
        if self.runtime:
            shutil.rmtree(self.runtime, ignore_errors=True)


def wait_until(what, ready, timeout=START_TIMEOUT):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if ready():
            return
        time.sleep(0.1)
    raise TimeoutError("timed out waiting for " + what)


class Listener:
    """Presses keys in the program's window and hears what Orca says in reply."""

    def __init__(self, session):
        self.session = session
        self.heard = len(session.spoken())

    def xdotool(self, *args):
        subprocess.run(["xdotool", *args], env=self.session.env, check=True, capture_output=True)

    def press(self, keys, expect=None):
        """Presses `keys`; returns what was said until Orca has fallen quiet (and, with `expect`,
        until a line containing it has been said)."""
        self.xdotool("key", "--clearmodifiers", keys)
        return self.listen(expect)

    def listen(self, expect=None):
        deadline = time.monotonic() + STEP_TIMEOUT
        said, last_change = [], time.monotonic()
        while time.monotonic() < deadline:
            time.sleep(0.1)
            spoken = self.session.spoken()
            if len(spoken) > self.heard:
                said += spoken[self.heard:]
                self.heard = len(spoken)
                last_change = time.monotonic()
            waiting = expect is not None and not any(expect in line for line in said)
            if not waiting and time.monotonic() - last_change >= QUIET:
                break
        return said


failures = []


def check(step, said, *words, absent=()):
    """Every one of `words` was spoken at this step, and none of `absent`."""
    text = " | ".join(said)
    missing = [w for w in words if w not in text]
    wrong = [w for w in absent if w in text]
    if missing or wrong:
        failures.append(step)
        print("FAIL %s: missing %r, unwanted %r; Orca said: %r" % (step, missing, wrong, said), file=sys.stderr)
    else:
        print("ok   %s: %r" % (step, said))


def make_pdf(path, *pages):
    ps = path + ".ps"
    with open(ps, "w") as out:
        out.write("%!PS\n")
        for text in pages:
            out.write("/Helvetica findfont 12 scalefont setfont\n72 700 moveto (" + text + ") show\nshowpage\n")
    subprocess.run(["ps2pdf", ps, path], check=True)


def window_of(listener, pid):
    found = []

    def search():
        result = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid), "--name", "^Umbraveil$"],
                                env=listener.session.env, capture_output=True, text=True)
        found[:] = result.stdout.split()
        return bool(found)

    wait_until("the main window", search)
    return found[0]


def scenario(listener, window):
    # The control: an ordinary check box of the main window, spoken as one.
    listener.xdotool("windowfocus", "--sync", window)
    listener.listen()
    said = listener.press("Tab")
    for _ in range(30):
        if any("check box" in line for line in said):
            break
        said = listener.press("Tab")
    check("control: a check box takes focus", said, "check box")
    check("control: Space unticks it", listener.press("space", expect="checked"), "not checked")
    check("control: Space ticks it again", listener.press("space", expect="checked"), "checked", absent=("not checked",))

    # Opening from the redact button, where the window puts focus: straight into the review, not
    # through the buttons that the search for matches disables.
    said = listener.press("shift+Tab")
    for _ in range(40):
        if any(line.startswith("Redact documents") for line in said):
            break
        said = listener.press("shift+Tab")
    check("back on the redact button", said, "Redact documents")
    said = listener.press("ctrl+r", expect="Files and pages")
    check("opening the review", said, "Review matches dialog", "3 matches on 3 pages in 2 files", "Files and pages",
          absent=("Clear the activity log", "push button"))

    # The first match, with its category, and its tick.
    said = listener.press("alt+m", expect="check box")
    check("entering the matches", said, "SSN", "078-05-1120", "check box", "checked", absent=("not checked",))
    check("unticking the first match", listener.press("space", expect="checked"), "not checked")
    check("ticking it again", listener.press("space", expect="checked"), "checked", absent=("not checked",))
    check("unticking it for good", listener.press("space", expect="checked"), "not checked")
    # Back into the list with Tab: the row is heard again, as it now is.
    listener.press("shift+Tab", expect="Files and pages")
    said = listener.press("Tab", expect="check box")
    check("tabbing back to the match", said, "SSN: 078-05-1120 check box", "not checked")

    # An area, moved by keys: where it went is said.
    said = listener.press("ctrl+shift+a", expect="area 1")
    check("adding an area", said, "Image of the page, with area 1 to move")
    said = listener.press("Right", expect="Area 1")
    moved = [line for line in said if line.startswith("Area 1: 144 \u00d7 36 pt at ")]
    check("moving the area right", said, "Area 1: 144 \u00d7 36 pt at ")
    said = listener.press("Down", expect="Area 1")
    check("moving the area down", said, "Area 1: 144 \u00d7 36 pt at ", absent=tuple(moved))

    # The next page.
    said = listener.press("ctrl+Next", expect="page 2")
    check("the next page", said, "page 2 of 2")

    # Applying runs the redaction and its result is spoken.
    said = listener.press("ctrl+Return", expect="Redaction")
    check("applying", said, "Redaction Succeeded")


def attempt(program, scratch, files):
    """One session from start to end; the failed steps, none when every step was spoken."""
    failures.clear()
    session = Session(scratch)
    try:
        session.start({"QT_ACCESSIBILITY": "1", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1", "QT_QPA_PLATFORM": "xcb"})
        listener = Listener(session)
        app = session.spawn([program, *files], session.env,
                            stdout=open(os.path.join(scratch, "logs", "app.out"), "w"), stderr=subprocess.STDOUT)
        window = window_of(listener, app.pid)
        scenario(listener, window)
    except (TimeoutError, RuntimeError, subprocess.CalledProcessError) as error:
        failures.append(str(error))
        print("FAIL: %s" % error, file=sys.stderr)
    finally:
        session.stop()
    if failures:
        print("%d step(s) failed; Orca's log is %s" % (len(failures), session.orca_log), file=sys.stderr)
    return list(failures)


def main():
    program, scratch = sys.argv[1], sys.argv[2]
    keep = "--keep" in sys.argv[3:]
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    files = [os.path.join(scratch, name) for name in ("first.pdf", "second.pdf")]
    make_pdf(files[0], "Employee SSN 078-05-1120", "Manager SSN 219-09-9999")
    make_pdf(files[1], "Contractor SSN 536-22-8726")

    # A second session, once: on a machine busy with other work, speech can fall behind a step's
    # patience. A fault in the window fails both; the first session's failures stay printed above.
    for number in (1, 2):
        run_dir = os.path.join(scratch, "session-%d" % number)
        os.makedirs(run_dir)
        if not attempt(program, run_dir, files):
            if not keep:
                shutil.rmtree(scratch, ignore_errors=True)
            print("orca: every step was spoken")
            return 0
    return 1


if __name__ == "__main__":
    sys.exit(main())
