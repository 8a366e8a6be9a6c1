#!/usr/bin/python3
"""What a screen reader gets from the real program, through the desktop's accessibility bus.

Starts umbraveil with two PDFs on its command line, finds its window in the AT-SPI tree and
checks that the file label, the progress bar and the run's result are exposed as text (names and
values), that the shortcuts are announced with their buttons, and that a name change is
announced. It then runs the redaction by pressing the button through AT-SPI and dismisses the
summary box the same way.

Then it reviews the same files from the keyboard alone, as a blind user would, and checks what a
screen reader is sent: the headings' shortcuts, the tick of a row and its change, the page as an
image that tells where a moved area went, focus only where it is when paging, one selection at a
time, and a divider that moves by keys and says so.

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


# Key codes of the X server's default keyboard map, which Xvfb uses.
ALT, CTRL, SHIFT = 64, 37, 50
KEY_A, KEY_M, SPACE, ESCAPE = 38, 58, 65, 9
LEFT, RIGHT, DOWN, PAGE_DOWN = 113, 114, 116, 117


def keys(*codes):
    """Presses the keys together, as a chord, and lets the program take it in."""
    for code in codes:
        Atspi.generate_keyboard_event(code, None, Atspi.KeySynthType.PRESS)
    for code in reversed(codes):
        Atspi.generate_keyboard_event(code, None, Atspi.KeySynthType.RELEASE)
    settle()


def settle(seconds=0.5):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        pump()
        time.sleep(0.02)


def has_state(node, state):
    return node.get_state_set().contains(state)


def labelled(node):
    """The names of what `node` labels."""
    names = []
    for relation in node.get_relation_set():
        if relation.get_relation_type() == Atspi.RelationType.LABEL_FOR:
            names += [relation.get_target(i).get_name() for i in range(relation.get_n_targets())]
    return names


class Heard:
    """The events a screen reader is sent, as it would read them when they arrive."""

    TYPES = ("object:state-changed", "object:property-change", "object:value-changed", "focus:")

    def __init__(self):
        self.events = []
        self.listener = Atspi.EventListener.new(self.record)
        for kind in self.TYPES:
            self.listener.register(kind)

    def record(self, event):
        try:
            source = event.source
            self.events.append((event.type, source.get_role_name(), source.get_name(), event.detail1,
                                source.get_description()))
        except gi.repository.GLib.Error:
            pass  # gone before it could be read

    def clear(self):
        settle(0.2)
        self.events.clear()

    def of(self, kind, role=None):
        return [e for e in self.events if e[0].startswith(kind) and (role is None or e[1] == role)]

    def close(self):
        for kind in self.TYPES:
            self.listener.deregister(kind)


def check_review(app, window):
    """The review, with the keyboard only, as a screen reader hears it."""
    heard = Heard()
    try:
        review_button = find_one(window, "push button", lambda n: n.get_name() == "Review matches before redacting")
        press(review_button)
        review = wait_for("the review", lambda: find_one(app, "dialog", lambda n: n.get_name() == "Review matches"))
        wait_for(
            "focus on the pages",
            lambda: find_one(
                review, "tree", lambda n: n.get_name() == "Files and pages" and has_state(n, Atspi.StateType.FOCUSED)
            ),
        )
        matches = find_one(review, "list", lambda n: n.get_name() == "Matches on this page")

        # The headings announce the shortcut drawn underlined, and what it takes the user to.
        headings = (("Files and pages", "Alt+F"), ("Matches on this page", "Alt+M"), ("Areas marked by hand", "Alt+A"))
        for heading, shortcut in headings:
            label = find_one(review, "label", lambda n, h=heading: n.get_name() == h)
            if label is None:
                fail("no heading %r" % heading)
                continue
            if shortcut not in key_binding(label):
                fail("heading %r announces %r, not %r" % (heading, key_binding(label), shortcut))
            if labelled(label) != [heading]:
                fail("heading %r labels %r" % (heading, labelled(label)))

        # Each row is a check box that says what was found, whether it is ticked, and the line in full.
        rows = [c for c in descendants(matches) if c.get_role_name() == "check box"]
        if len(rows) != 1:
            fail("the match list shows %d check boxes, not one" % len(rows))
            return
        row = rows[0]
        if row.get_name() != "SSN: 078-05-1120" or row.get_description() != "Employee SSN 078-05-1120":
            fail("the row reads %r, %r" % (row.get_name(), row.get_description()))
        if not has_state(row, Atspi.StateType.CHECKED):
            fail("a ticked row is not checked")
        if row.get_index_in_parent() != 0 or row.get_parent() != matches:
            fail("the row is not where its list says it is")

        # Entering the list puts focus on its first row, after the list's own; Space is then heard
        # as that row's new state.
        heard.clear()
        keys(ALT, KEY_M)
        wait_for("focus on the first row", lambda: has_state(row, Atspi.StateType.FOCUSED))
        focused = [e[1] for e in heard.of("focus:")]
        if not focused or focused[-1] != "check box":
            fail("entering the list reported focus on %r" % focused)
        heard.clear()
        keys(SPACE)
        wait_for("the untick to be heard", lambda: heard.of("object:state-changed:checked"))
        unticked = heard.of("object:state-changed:checked")
        if unticked != [("object:state-changed:checked", "check box", row.get_name(), 0, row.get_description())]:
            fail("unticking was heard as %r" % unticked)
        if has_state(row, Atspi.StateType.CHECKED):
            fail("the unticked row still says it is checked")

        # A new area puts focus on the page, an image that names the area, and each move is told.
        heard.clear()
        keys(CTRL, SHIFT, KEY_A)
        image = wait_for(
            "focus on the page image",
            lambda: find_one(review, "image", lambda n: has_state(n, Atspi.StateType.FOCUSED)),
        )
        if image.get_name() != "Image of the page, with area 1 to move":
            fail("the page image is named %r" % image.get_name())
        focus_roles = {e[1] for e in heard.of("focus:")}
        if focus_roles != {"image"}:
            fail("adding an area reported focus on %r" % focus_roles)
        # One selection at a time: the match picked before is neither selected nor current.
        picked = (Atspi.StateType.SELECTED, Atspi.StateType.FOCUSED)
        if any(has_state(row, state) for state in picked):
            fail("a match stays selected beside the new area")
        # Each move puts focus on a new part of the image that names where the area went.
        before = image.get_description().split(".")[0]
        heard.clear()
        keys(RIGHT)
        moved = [e for e in heard.of("focus:") if e[2].startswith("Area 1: 144 \u00d7 36 pt at ")]
        if len(moved) != 1 or moved[0][2] == before:
            fail("moving the area was heard as %r" % heard.of("focus:"))
        if heard.of("object:property-change:accessible-name", "image"):
            fail("moving the area renamed the page image, so its name is read again at every key")

        # Paging from the page: the page changes, focus stays where it is and nothing says otherwise.
        heard.clear()
        keys(CTRL, PAGE_DOWN)
        renamed = lambda: heard.of("object:property-change:accessible-name", "label")  # noqa: E731
        wait_for("the next page", lambda: any(e[2].startswith("second.pdf") for e in renamed()))
        settle()
        wrong = [e for e in heard.of("focus:") + heard.of("object:state-changed:focused") if e[1] != "image"]
        if wrong or not has_state(image, Atspi.StateType.FOCUSED):
            fail("paging from the page reported focus elsewhere: %r" % wrong)
        if not any(e[2].startswith("second.pdf") for e in heard.of("focus:", "image")):
            fail("the new page was not told as the image's part: %r" % heard.of("focus:"))

        # The divider between the lists and the page is named, takes focus and moves by keys.
        divider = find_one(review, "separator", lambda n: has_state(n, Atspi.StateType.SHOWING))
        if divider is None or not divider.get_name():
            fail("no named divider between the lists and the page")
        else:
            share = Atspi.Value.get_current_value(divider)
            Atspi.Component.grab_focus(divider)
            wait_for("focus on the divider", lambda: has_state(divider, Atspi.StateType.FOCUSED))
            heard.clear()
            keys(LEFT)
            wait_for(
                "the divider's move to be heard",
                lambda: heard.of("object:property-change:accessible-value", "separator")
                or heard.of("object:value-changed", "separator"),
            )
            if not Atspi.Value.get_current_value(divider) < share:
                fail("the divider stays at %r after Left" % Atspi.Value.get_current_value(divider))

        # Escape leaves; with edits made it asks first.
        keys(ESCAPE)
        box = wait_for(
            "the question before discarding",
            lambda: find_one(app, "dialog", lambda n: n.get_name() == "Discard Review?")
            or find_one(app, "alert", lambda n: n.get_name() == "Discard Review?"),
        )
        press(find_one(box, "push button", lambda n: "Discard" in n.get_name()))
        wait_for("the review to close", lambda: not find_one(app, "dialog", lambda n: n.get_name() == "Review matches"))
    finally:
        heard.close()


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

        check_review(app, window)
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
