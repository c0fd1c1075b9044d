#!/usr/bin/env python3
"""Draws the Parametric tool's 64 x 64 icon (a block drawn in three faces with a size arrow) as a
PNG, with no libraries."""
import struct
import sys
import zlib

SIZE = 64
CLEAR = (0, 0, 0, 0)
GREY = (192, 192, 192, 255)
TOP = (150, 180, 220, 255)
FRONT = (70, 110, 180, 255)
SIDE = (40, 70, 130, 255)
INK = (0, 0, 0, 255)
RED = (200, 30, 30, 255)

pixels = [[CLEAR] * SIZE for _ in range(SIZE)]


def inside(poly, x, y):
    """Even-odd test of the pixel centre against a polygon."""
    px, py = x + 0.5, y + 0.5
    hit = False
    for (x0, y0), (x1, y1) in zip(poly, poly[1:] + poly[:1]):
        if (y0 > py) != (y1 > py) and px < x0 + (py - y0) * (x1 - x0) / (y1 - y0):
            hit = not hit
    return hit


def fill(poly, colour):
    for y in range(SIZE):
        for x in range(SIZE):
            if inside(poly, x, y):
                pixels[y][x] = colour


def line(x0, y0, x1, y1, colour):
    steps = max(abs(x1 - x0), abs(y1 - y0), 1)
    for i in range(steps + 1):
        x = round(x0 + (x1 - x0) * i / steps)
        y = round(y0 + (y1 - y0) * i / steps)
        pixels[y][x] = colour


fill([(4, 4), (60, 4), (60, 60), (4, 60)], GREY)
# The block: a top face, a front face and a right face.
top = [(10, 24), (24, 14), (52, 14), (38, 24)]
front = [(10, 24), (38, 24), (38, 52), (10, 52)]
side = [(38, 24), (52, 14), (52, 42), (38, 52)]
fill(top, TOP)
fill(front, FRONT)
fill(side, SIDE)
for poly in (top, front, side):
    for (x0, y0), (x1, y1) in zip(poly, poly[1:] + poly[:1]):
        line(x0, y0, x1, y1, INK)
# A size arrow along the front's bottom edge.
line(10, 56, 38, 56, RED)
for d in (1, 2):
    line(10 + d, 56 - d, 10 + d, 56 + d, RED)
    line(38 - d, 56 - d, 38 - d, 56 + d, RED)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


raw = b"".join(b"\0" + bytes(c for p in row for c in p) for row in pixels)
png = (b"\x89PNG\r\n\x1a\n"
       + chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0))
       + chunk(b"IDAT", zlib.compress(raw, 9))
       + chunk(b"IEND", b""))
with open(sys.argv[1] if len(sys.argv) > 1 else "tralvex-parametric.png", "wb") as f:
    f.write(png)
