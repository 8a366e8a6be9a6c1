#!/usr/bin/env python3
"""Draws the application icon from one description of its shapes.

Usage: make_icon.py OUTPUT.png
       make_icon.py --theme DIR
The first form writes the 64 x 64 PNG (assets/icon.png, which the program also carries built in
through assets/icon.qrc, so remaking the file remakes both). The second form writes the icon for desktops into DIR as the hicolor theme lays it out: PNGs from
16 to 512 pixels and a scalable SVG (assets/icons/ is made this way).
Only the standard library is used so the icon can be remade on any machine; the drawing is
supersampled per pixel for smooth edges.
"""
import struct
import sys
import zlib

SIZE = 64  # the drawing's own units; other sizes scale it
SS = 4  # samples per pixel along each axis
ICON_NAME = "org.umbraveil.Umbraveil"
THEME_SIZES = (16, 22, 24, 32, 48, 64, 128, 256, 512)

BACKGROUND = (0x16, 0x1B, 0x22)
BORDER = (0x30, 0x36, 0x3D)
PAPER = (0xF0, 0xF6, 0xFC)
FOLD = (0xC9, 0xD1, 0xD9)
LINE = (0x8B, 0x94, 0x9E)
BAR = (0x0D, 0x11, 0x17)
ACCENT = (0x23, 0x86, 0x36)


def in_round_rect(x, y, x0, y0, x1, y1, r):
    if not (x0 <= x <= x1 and y0 <= y <= y1):
        return False
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def colour_at(x, y):
    """Colour (r, g, b, a) of one sample point in icon coordinates."""
    if not in_round_rect(x, y, 1, 1, 63, 63, 13):
        return (0, 0, 0, 0)
    colour = BORDER if not in_round_rect(x, y, 3, 3, 61, 61, 11) else BACKGROUND
    # The sheet, with a dog-ear cut from its top-right corner.
    if 15 <= x <= 45 and 9 <= y <= 55 and not (x > 36 and y < 9 + (x - 36)):
        colour = PAPER
        if x >= 36 and y <= 18 and y >= 9 + (x - 36):
            colour = FOLD
        # Text lines, two of them blacked out as redactions.
        for top, left, right, kind in ((23, 20, 40, LINE), (29, 20, 40, BAR), (35, 20, 34, LINE),
                                       (41, 20, 40, BAR), (47, 20, 30, LINE)):
            thick = 4 if kind == BAR else 2
            if left <= x <= right and top <= y <= top + thick:
                colour = kind
    # A green badge in the lower right: the document is safe to share.
    if (x - 46) ** 2 + (y - 46) ** 2 <= 12 ** 2:
        colour = ACCENT if (x - 46) ** 2 + (y - 46) ** 2 <= 10.5 ** 2 else BACKGROUND
        # A tick inside the badge.
        def near_segment(ax, ay, bx, by, w):
            dx, dy = bx - ax, by - ay
            t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
            px, py = ax + t * dx, ay + t * dy
            return (x - px) ** 2 + (y - py) ** 2 <= w * w
        if near_segment(40.5, 46.5, 44.5, 50.5, 1.6) or near_segment(44.5, 50.5, 52, 41.5, 1.6):
            colour = PAPER
    return colour + (255,)


def render(size=SIZE):
    # Large sizes have pixels far smaller than any detail, so fewer samples do.
    ss = SS if size <= 64 else 2
    scale = SIZE / size
    rows = []
    for py in range(size):
        row = bytearray([0])  # filter type: none
        for px in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(ss):
                for sx in range(ss):
                    r, g, b, a = colour_at((px + (sx + 0.5) / ss) * scale, (py + (sy + 0.5) / ss) * scale)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            alpha = acc[3]
            if alpha:
                row += bytes((acc[0] // alpha, acc[1] // alpha, acc[2] // alpha, alpha // (ss * ss)))
            else:
                row += bytes(4)
        rows.append(bytes(row))
    return b"".join(rows)


def png(raw, size=SIZE):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def hex_colour(rgb):
    return "#%02x%02x%02x" % rgb


def svg():
    """The same shapes as colour_at, as vector paths."""
    bars = "\n".join(
        '  <rect x="%d" y="%d" width="%d" height="%d" fill="%s"/>'
        % (left, top, right - left, 4 if kind == BAR else 2, hex_colour(kind))
        for top, left, right, kind in ((23, 20, 40, LINE), (29, 20, 40, BAR), (35, 20, 34, LINE),
                                       (41, 20, 40, BAR), (47, 20, 30, LINE)))
    return """<?xml version="1.0" encoding="UTF-8"?>
<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64" viewBox="0 0 64 64">
  <rect x="1" y="1" width="62" height="62" rx="13" fill="{border}"/>
  <rect x="3" y="3" width="58" height="58" rx="11" fill="{background}"/>
  <path d="M15 9 H36 L45 18 V55 H15 Z" fill="{paper}"/>
  <path d="M36 9 V18 H45 Z" fill="{fold}"/>
{bars}
  <circle cx="46" cy="46" r="12" fill="{background}"/>
  <circle cx="46" cy="46" r="10.5" fill="{accent}"/>
  <path d="M40.5 46.5 L44.5 50.5 L52 41.5" fill="none" stroke="{paper}" stroke-width="3.2"
        stroke-linecap="round" stroke-linejoin="round"/>
</svg>
""".format(border=hex_colour(BORDER), background=hex_colour(BACKGROUND), paper=hex_colour(PAPER),
           fold=hex_colour(FOLD), accent=hex_colour(ACCENT), bars=bars)


def write_theme(directory):
    import os
    for size in THEME_SIZES:
        folder = os.path.join(directory, "hicolor", "%dx%d" % (size, size), "apps")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, ICON_NAME + ".png"), "wb") as out:
            out.write(png(render(size), size))
    folder = os.path.join(directory, "hicolor", "scalable", "apps")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, ICON_NAME + ".svg"), "w") as out:
        out.write(svg())


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--theme":
        write_theme(sys.argv[2])
        return
    if len(sys.argv) != 2:
        sys.exit("usage: make_icon.py OUTPUT.png | make_icon.py --theme DIR")
    with open(sys.argv[1], "wb") as out:
        out.write(png(render()))


if __name__ == "__main__":
    main()
