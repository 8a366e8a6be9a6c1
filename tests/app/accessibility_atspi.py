#!/usr/bin/python3
"""What a screen reader gets from the real program, through the desktop's accessibility bus.

Starts umbraveil with two PDFs on its command line, finds its window in the AT-SPI tree and
checks that the file label, the progress bar and the run's result are exposed as text (names and
values), that the shortcuts are announced with their buttons, and that a name change is
announced. It then runs the redaction by pressing the button through AT-SPI and dismisses the
summary box the same way.

Usage (needs an X server and a session bus, for example):
  xvfb-run -a dbus-run-session -- /usr/bin/python3 accessibility_atspi.py UMBRAVEIL SCRATCH_DIR
"""
import os
import shutil
import subprocess
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

TIMEOUT = 60.0
failures = []


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    failures.append(message)


def pump():
    """Lets AT-SPI deliver the events that have arrived."""
    context = GLib.MainContext.default()
    while context.pending():
        context.iteration(False)


def wait_for(what, find):
    """Calls find() until it returns something, or fails after the timeout."""
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline:
        pump()
        found = find()
        if found:
            return found
        time.sleep(0.05)
    raise TimeoutError("timed out waiting for " + what)


def descendants(node):
    try:
        count = node.get_child_count()
    except gi.repository.GLib.Error:
        return
    for i in range(count):
        child = node.get_child_at_index(i)
        if child is None:
            continue
        yield child
        yield from descendants(child)


def find_one(root, role, predicate=lambda node: True):
    for node in descendants(root):
        try:
            if node.get_role_name() == role and predicate(node):
                return node
        except gi.repository.GLib.Error:
            continue
    return None


def application():
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_name() == "umbraveil":
            return app
    return None


def value_of(node):
    return Atspi.Value.get_current_value(node), Atspi.Value.get_maximum_value(node)


def press(node):
    # A Qt button's first action is its press.
    Atspi.Action.do_action(node, 0)


def key_binding(node):
    return Atspi.Action.get_key_binding(node, 0) if Atspi.Action.get_n_actions(node) else ""


def make_pdf(path, text):
    ps = path + ".ps"
    with open(ps, "w") as out:
        out.write("%!PS\n/Helvetica findfont 12 scalefont setfont\n72 700 moveto (" + text + ") show\nshowpage\n")
    subprocess.run(["ps2pdf", ps, path], check=True)


def main():
    program, scratch = sys.argv[1], sys.argv[2]
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    first, second = os.path.join(scratch, "first.pdf"), os.path.join(scratch, "second.pdf")
    make_pdf(first, "Employee SSN 078-05-1120")
    make_pdf(second, "Employee SSN 219-09-9999")

    name_changes = []

    def on_name_change(event):
        name_changes.append(event.source.get_name() if event.source else "")

    listener = Atspi.EventListener.new(on_name_change)
    listener.register("object:property-change:accessible-name")

    env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb")
    proc = subprocess.Popen([program, first, second], env=env)
    try:
        app = wait_for("the program on the accessibility bus", application)
        window = wait_for("the main window", lambda: find_one(app, "frame", lambda n: n.get_name() == "Umbraveil"))

        # The file label reads the selection itself; what it is, is its description.
        label = wait_for(
            "the file label to show the files from the command line",
            lambda: find_one(
                window,
                "label",
                lambda n: n.get_description() == "Selected files" and n.get_name().startswith("2 PDF files"),
            ),
        )
        expected = "2 PDF files selected"
        if not label.get_name().startswith(expected) or not label.get_name().endswith(scratch):
            fail("file label reads %r" % label.get_name())

        bar = find_one(window, "progress bar")
        if bar is None or bar.get_name() != "Redaction progress":
            fail("no progress bar named 'Redaction progress'")
        elif value_of(bar)[0] != 0:
            fail("progress starts at %r" % (value_of(bar),))

        buttons = {
            "Choose PDF files": "Ctrl+O",
            "Redact documents": "Ctrl+Return",
            "Review matches before redacting": "Ctrl+R",
            "Clear the activity log": "Ctrl+L",
        }
        found = {}
        for name, keys in buttons.items():
            button = find_one(window, "push button", lambda n, name=name: n.get_name() == name)
            if button is None:
                fail("no button named %r" % name)
                continue
            found[name] = button
            if keys not in key_binding(button):
                fail("%r announces the shortcut %r, not %r" % (name, key_binding(button), keys))

        name_changes.clear()
        press(found["Redact documents"])
        box = wait_for(
            "the summary box",
            lambda: find_one(app, "alert", lambda n: n.get_name() == "Redaction Succeeded")
            or find_one(app, "dialog", lambda n: n.get_name() == "Redaction Succeeded"),
        )
        if not box.get_description().startswith("Files completed: 2 of 2\n"):
            fail("the summary box reads %r" % box.get_description())

        status = find_one(window, "label", lambda n: n.get_description() == "Redaction status")
        want = "Redaction succeeded: 2 of 2 file(s) redacted, 0 failed, 2 redactions."
        if status is None or status.get_name() != want:
            fail("the run's result reads %r" % (status and status.get_name()))
        current, maximum = value_of(bar)
        if current != maximum:
            fail("progress ends at %r of %r" % (current, maximum))
        # A screen reader hears the result because the change is announced.
        wait_for("the result to be announced", lambda: want in name_changes)

        ok = find_one(box, "push button", lambda n: n.get_name() in ("OK", "&OK"))
        if ok is None:
            fail("the summary box has no OK button")
        else:
            press(ok)
            wait_for("the summary box to close", lambda: not find_one(app, "alert") and not find_one(app, "dialog"))
        # Once a run has ended its report is offered, named and with its shortcut.
        save = find_one(window, "push button", lambda n: n.get_name() == "Save a report of the latest run")
        if save is None:
            fail("no button to save the report after the run")
        elif "Ctrl+S" not in key_binding(save):
            fail("the report button announces %r, not Ctrl+S" % key_binding(save))
        for output in ("first_anonymized.pdf", "second_anonymized.pdf"):
            if not os.path.isfile(os.path.join(scratch, output)):
                fail("no " + output)
    except TimeoutError as error:
        fail(str(error))
    finally:
        proc.terminate()
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
        listener.deregister("object:property-change:accessible-name")

    if failures:
        print("%d check(s) failed" % len(failures), file=sys.stderr)
        return 1
    print("accessibility: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
