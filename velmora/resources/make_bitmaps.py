#!/usr/bin/env python3
"""Draws the palette's three picture bitmaps (XPM, which is also C source) and the tool's 64 x 64
icon (PNG), with no libraries. Each picture is the symbol's own geometry scaled to pixels: the tip
of the V at the bottom, the long right arm rising to the upper right. The line art stays inside
the part of each bitmap that its picture box shows (33 x 40 and 33 x 41 pixels).

    velmora/resources/make_bitmaps.py velmora/resources
"""
import math
import os
import struct
import sys
import zlib

# The symbol in its own units, tip at the origin, y up.
RIGHT_ARM = (0.005, 0.008)
LEFT_ARM = (-0.0035, 0.003)
BAR_RIGHT_X = -0.0035 + 0.0065
CIRCLE = (-0.0004, 0.0023, 0.0015)
TEXT_HEIGHT = 0.002

# A bold 6 x 7 face for the grade label.
GLYPHS = {
    "N": ["XX..XX", "XXX.XX", "XXX.XX", "XXXXXX", "XX.XXX", "XX.XXX", "XX..XX"],
    "8": [".XXXX.", "XX..XX", "XX..XX", ".XXXX.", "XX..XX", "XX..XX", ".XXXX."],
}


class Canvas:
    def __init__(self, width, height):
        self.width, self.height = width, height
        self.ink = [[False] * width for _ in range(height)]

    def set(self, x, y):
        if 0 <= x < self.width and 0 <= y < self.height:
            self.ink[y][x] = True

    def line(self, x0, y0, x1, y1):
        # Bresenham, on rounded end points.
        x0, y0, x1, y1 = (int(round(v)) for v in (x0, y0, x1, y1))
        dx, dy = abs(x1 - x0), -abs(y1 - y0)
        sx, sy = (1 if x0 < x1 else -1), (1 if y0 < y1 else -1)
        err = dx + dy
        while True:
            self.set(x0, y0)
            if x0 == x1 and y0 == y1:
                return
            e2 = 2 * err
            if e2 >= dy:
                err += dy
                x0 += sx
            if e2 <= dx:
                err += dx
                y0 += sy

    def circle(self, cx, cy, r):
        steps = 360
        for i in range(steps):
            a = 2 * math.pi * i / steps
            self.set(int(round(cx + r * math.cos(a))), int(round(cy + r * math.sin(a))))

    def text(self, x, top, word, scale=1):
        for glyph in word:
            for row, bits in enumerate(GLYPHS[glyph]):
                for col, bit in enumerate(bits):
                    if bit == "X":
                        for dy in range(scale):
                            for dx in range(scale):
                                self.set(x + col * scale + dx, top + row * scale + dy)
            x += (len(GLYPHS[glyph][0]) + 1) * scale


def symbol(canvas, tip_x, tip_y, scale, circle=False, bar=False, grade=False, glyph_scale=1):
    def at(ux, uy):
        return tip_x + ux * scale, tip_y - uy * scale

    tip = at(0, 0)
    canvas.line(*tip, *at(*RIGHT_ARM))
    canvas.line(*tip, *at(*LEFT_ARM))
    if circle:
        cx, cy = at(CIRCLE[0], CIRCLE[1])
        canvas.circle(cx, cy, CIRCLE[2] * scale)
    if bar:
        canvas.line(*at(*LEFT_ARM), *at(BAR_RIGHT_X, LEFT_ARM[1]))
    if grade:
        # Above the left part of the bar, its baseline one and a half text heights up.
        x, baseline = at(LEFT_ARM[0], LEFT_ARM[1] + 1.5 * TEXT_HEIGHT)
        canvas.text(int(round(x)), int(round(baseline)) - 7 * glyph_scale, "N8", glyph_scale)


def write_xpm(path, name, canvas):
    rows = ["".join("#" if p else "." for p in line) for line in canvas.ink]
    with open(path, "w") as f:
        f.write("/* XPM */\n")
        f.write("/* Drawn by make_bitmaps.py: black line art on white. */\n")
        f.write("static const char *const %s[] = {\n" % name)
        f.write('"%d %d 2 1",\n' % (canvas.width, canvas.height))
        f.write('". c #FFFFFF",\n')
        f.write('"# c #000000",\n')
        f.write(",\n".join('"%s"' % r for r in rows))
        f.write("};\n")


def write_png(path, canvas, margin_grey=4):
    size = canvas.width
    grey, paper, ink = (192, 192, 192, 255), (255, 255, 255, 255), (0, 0, 0, 255)
    pixels = []
    for y in range(canvas.height):
        line = []
        for x in range(size):
            inside = margin_grey <= x < size - margin_grey and margin_grey <= y < size - margin_grey
            line.append(ink if canvas.ink[y][x] else (paper if inside else grey))
        pixels.append(line)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\0" + bytes(c for p in line for c in p) for line in pixels)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n"
                + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(raw, 9))
                + chunk(b"IEND", b""))


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "."
    # 3500 pixels a unit: the V is 30 pixels wide and 28 high.
    p1 = Canvas(36, 40)
    symbol(p1, 14, 34, 3500, circle=True)
    write_xpm(os.path.join(out, "picture1.xpm"), "picture1_xpm", p1)
    p2 = Canvas(35, 40)
    symbol(p2, 14, 34, 3500, bar=True)
    write_xpm(os.path.join(out, "picture2.xpm"), "picture2_xpm", p2)
    p3 = Canvas(38, 43)
    symbol(p3, 14, 35, 3500, bar=True, grade=True)
    write_xpm(os.path.join(out, "picture3.xpm"), "picture3_xpm", p3)

    # The icon: the grade symbol with strokes three pixels wide.
    icon = Canvas(64, 64)
    for dx in (-1, 0, 1):
        for dy in (-1, 0, 1):
            if dx == 0 or dy == 0:
                symbol(icon, 25 + dx, 55 + dy, 5500, bar=True)
    symbol(icon, 25, 55, 5500, grade=True, glyph_scale=2)
    write_png(os.path.join(out, "tralvex-velmora.png"), icon)


if __name__ == "__main__":
    main()
