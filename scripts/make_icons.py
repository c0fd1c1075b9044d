#!/usr/bin/env python3
"""Draws the tools' 64 x 64 icons as PNGs, with no libraries.

    scripts/make_icons.py [bom] [tacivo] [parametric]

writes <tool>/resources/tralvex-<tool>.png for each tool named, or for all of them. Each tool's
picture is one small function below."""
import os
import struct
import sys
import zlib

SIZE = 64
CLEAR = (0, 0, 0, 0)
GREY = (192, 192, 192, 255)
PAPER = (255, 255, 255, 255)
INK = (0, 0, 0, 255)
BLUE = (32, 64, 160, 255)


class Canvas:
    def __init__(self):
        self.pixels = [[CLEAR] * SIZE for _ in range(SIZE)]

    def rect(self, x0, y0, x1, y1, colour):
        for y in range(y0, y1):
            for x in range(x0, x1):
                self.pixels[y][x] = colour

    def fill(self, poly, colour):
        for y in range(SIZE):
            for x in range(SIZE):
                if inside(poly, x, y):
                    self.pixels[y][x] = colour

    def line(self, x0, y0, x1, y1, colour):
        steps = max(abs(x1 - x0), abs(y1 - y0), 1)
        for i in range(steps + 1):
            x = round(x0 + (x1 - x0) * i / steps)
            y = round(y0 + (y1 - y0) * i / steps)
            self.pixels[y][x] = colour

    def png(self):
        raw = b"".join(b"\0" + bytes(c for p in row for c in p) for row in self.pixels)
        return (b"\x89PNG\r\n\x1a\n"
                + chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(raw, 9))
                + chunk(b"IEND", b""))


def inside(poly, x, y):
    """Even-odd test of the pixel centre against a polygon."""
    px, py = x + 0.5, y + 0.5
    hit = False
    for (x0, y0), (x1, y1) in zip(poly, poly[1:] + poly[:1]):
        if (y0 > py) != (y1 > py) and px < x0 + (py - y0) * (x1 - x0) / (y1 - y0):
            hit = not hit
    return hit


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def sheet(c):
    """The window's grey with a sheet of paper on it."""
    c.rect(4, 4, 60, 60, GREY)
    c.rect(12, 8, 52, 56, INK)   # the sheet's edge
    c.rect(14, 10, 50, 54, PAPER)


def bom(c):
    """A sheet with an indented list."""
    sheet(c)
    # An indented bill: each row a level marker and a name, further in one level down.
    for row, level in enumerate([0, 1, 2, 2, 1, 2]):
        y = 14 + row * 6
        x = 17 + level * 6
        c.rect(x, y, x + 3, y + 3, BLUE)
        c.rect(x + 5, y, 47, y + 3, INK if level == 0 else BLUE)


def tacivo(c):
    """A feature list, two rows suppressed; tralvex-tacivo.svg is the same picture."""
    faded = (160, 160, 160, 255)
    red = (192, 0, 0, 255)
    sheet(c)
    # The features, one a row: a marker and a name; suppressed rows faded and struck through.
    for row, suppressed in enumerate([False, True, False, True, False, False]):
        y = 14 + row * 7
        colour = faded if suppressed else BLUE
        c.rect(17, y, 21, y + 4, colour)
        c.rect(24, y, 47, y + 4, colour)
        if suppressed:
            c.rect(16, y + 1, 48, y + 3, red)


def parametric(c):
    """A block drawn in three faces with a size arrow."""
    red = (200, 30, 30, 255)
    c.fill([(4, 4), (60, 4), (60, 60), (4, 60)], GREY)
    # The block: a top face, a front face and a right face.
    top = [(10, 24), (24, 14), (52, 14), (38, 24)]
    front = [(10, 24), (38, 24), (38, 52), (10, 52)]
    side = [(38, 24), (52, 14), (52, 42), (38, 52)]
    c.fill(top, (150, 180, 220, 255))
    c.fill(front, (70, 110, 180, 255))
    c.fill(side, (40, 70, 130, 255))
    for poly in (top, front, side):
        for (x0, y0), (x1, y1) in zip(poly, poly[1:] + poly[:1]):
            c.line(x0, y0, x1, y1, INK)
    # A size arrow along the front's bottom edge.
    c.line(10, 56, 38, 56, red)
    for d in (1, 2):
        c.line(10 + d, 56 - d, 10 + d, 56 + d, red)
        c.line(38 - d, 56 - d, 38 - d, 56 + d, red)


ICONS = {"bom": bom, "tacivo": tacivo, "parametric": parametric}


def main(tools):
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    for tool in tools or ICONS:
        if tool not in ICONS:
            sys.exit(f"no icon is drawn for {tool}; known: {', '.join(ICONS)}")
        canvas = Canvas()
        ICONS[tool](canvas)
        path = os.path.join(root, tool, "resources", f"tralvex-{tool}.png")
        with open(path, "wb") as f:
            f.write(canvas.png())
        print(path)


if __name__ == "__main__":
    main(sys.argv[1:])
