#!/usr/bin/python3
"""Screenshots of the main window and the review at 100 % and 200 % scaling, under a light and a
dark desktop theme, for a person to look at; and where the review says it is over the
accessibility bus against where the X server has it, which a magnifier relies on.

Usage (needs an X server large enough for 200 %, and a session bus):
  xvfb-run -a -s "-screen 0 2800x1900x24" dbus-run-session -- \\
      /usr/bin/python3 scripts/review-screenshots.py build/app/umbraveil OUT_DIR
The desktop theme reaches Qt through its GTK theme plugin (qt6-gtk-platformtheme).
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "app"))
import accessibility_atspi as bus  # noqa: E402

from gi.repository import Atspi  # noqa: E402
import gi  # noqa: E402

gi.require_version("Gdk", "3.0")
from gi.repository import Gdk  # noqa: E402


def geometry(pid, title):
    """The window's place and size on the X server, in device pixels."""
    found = bus.wait_for(title, lambda: subprocess.run(
        ["xdotool", "search", "--onlyvisible", "--pid", str(pid), "--name", "^%s$" % title],
        capture_output=True, text=True).stdout.split())
    out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", found[-1]], capture_output=True,
                         text=True).stdout
    values = dict(line.split("=") for line in out.split())
    return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])


def shoot(path, box):
    bus.settle(1.5)
    x, y, w, h = box
    Gdk.pixbuf_get_from_window(Gdk.get_default_root_window(), x, y, w, h).savev(path, "png", [], [])
    print("wrote", path)


def extents(node):
    r = Atspi.Component.get_extents(node, Atspi.CoordType.SCREEN)
    return r.x, r.y, r.width, r.height


def run(program, out, scale, theme, pdfs):
    env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb", QT_SCALE_FACTOR=str(scale),
               QT_QPA_PLATFORMTHEME="gtk3", GTK_THEME="Adwaita:dark" if theme == "dark" else "Adwaita")
    tag = "%d-%s" % (scale * 100, theme)
    proc = subprocess.Popen([program, *pdfs], env=env)
    try:
        app = bus.wait_for("the program", bus.application)
        window = bus.wait_for("the main window", lambda: bus.find_one(app, "frame", lambda n: n.get_name() == "Umbraveil"))
        shoot(os.path.join(out, "main-%s.png" % tag), geometry(proc.pid, "Umbraveil"))

        bus.press(bus.find_one(window, "push button", lambda n: n.get_name() == "Review matches before redacting"))
        review = bus.wait_for("the review", lambda: bus.find_one(app, "dialog", lambda n: n.get_name() == "Review matches"))
        box = geometry(proc.pid, "Review Matches")
        shoot(os.path.join(out, "review-%s.png" % tag), box)
        print("%s: review on X %r, over AT-SPI %r" % (tag, box, extents(review)))
        row = bus.find_one(review, "check box")
        if row:
            print("%s: first match row over AT-SPI %r" % (tag, extents(row)))
        bus.press(bus.find_one(review, "push button", lambda n: n.get_name() == "Cancel without redacting"))
        bus.wait_for("the review to close", lambda: not bus.find_one(app, "dialog"))

        bus.press(bus.find_one(window, "push button", lambda n: n.get_name() == "Clear selected files"))
        # The run scrolled the window down to its log; the wheel brings the file label back.
        box = geometry(proc.pid, "Umbraveil")
        subprocess.run(["xdotool", "mousemove", str(box[0] + box[2] // 2), str(box[1] + box[3] // 3),
                        "click", "--repeat", "20", "4"], check=True)
        shoot(os.path.join(out, "main-cleared-%s.png" % tag), box)
    finally:
        proc.terminate()
        proc.wait(timeout=10)


def main():
    program, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    first, second = os.path.join(out, "first.pdf"), os.path.join(out, "second.pdf")
    bus.make_pdf(first, "Employee SSN 078-05-1120")
    bus.make_pdf(second, "Employee SSN 219-09-9999")
    Gdk.init([])
    for scale in (1, 2):
        for theme in ("light", "dark"):
            run(program, out, scale, theme, [first, second])
    return 0


if __name__ == "__main__":
    sys.exit(main())
