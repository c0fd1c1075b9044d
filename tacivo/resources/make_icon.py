#!/usr/bin/env python3
"""Draws the Tacivo tool's 64 x 64 icon (a feature list, two rows suppressed) as a PNG, with no
libraries. tralvex-tacivo.svg is the same picture."""
import struct
import sys
import zlib

SIZE = 64
CLEAR = (0, 0, 0, 0)
GREY = (192, 192, 192, 255)
PAPER = (255, 255, 255, 255)
INK = (0, 0, 0, 255)
BLUE = (32, 64, 160, 255)
FADED = (160, 160, 160, 255)
RED = (192, 0, 0, 255)

pixels = [[CLEAR] * SIZE for _ in range(SIZE)]


def rect(x0, y0, x1, y1, colour):
    for y in range(y0, y1):
        for x in range(x0, x1):
            pixels[y][x] = colour


rect(4, 4, 60, 60, GREY)         # the window's grey
rect(12, 8, 52, 56, INK)         # the sheet's edge
rect(14, 10, 50, 54, PAPER)      # the sheet
# The features, one a row: a marker and a name; suppressed rows faded and struck through.
for row, suppressed in enumerate([False, True, False, True, False, False]):
    y = 14 + row * 7
    colour = FADED if suppressed else BLUE
    rect(17, y, 21, y + 4, colour)
    rect(24, y, 47, y + 4, colour)
    if suppressed:
        rect(16, y + 1, 48, y + 3, RED)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


raw = b"".join(b"\0" + bytes(c for p in line for c in p) for line in pixels)
png = (b"\x89PNG\r\n\x1a\n"
       + chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0))
       + chunk(b"IDAT", zlib.compress(raw, 9))
       + chunk(b"IEND", b""))
with open(sys.argv[1] if len(sys.argv) > 1 else "tralvex-tacivo.png", "wb") as f:
    f.write(png)
