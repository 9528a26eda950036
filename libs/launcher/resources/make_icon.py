#!/usr/bin/env python3
"""Draws the launcher's icon, a 48x48 RGBA picture, and writes it as vantoria.png and as
vantoria.ico (one image, stored as PNG). Run it again after changing the drawing."""
import math
import struct
import zlib
from pathlib import Path

SIZE = 48


def pixel(x, y):
    # A rounded teal tile with a white "V" cut by a small orange arrow tip: a package
    # that opens downwards into place.
    cx, cy = x + 0.5, y + 0.5
    r = 9.0
    dx = max(abs(cx - 24) - (24 - r - 2), 0)
    dy = max(abs(cy - 24) - (24 - r - 2), 0)
    edge = math.hypot(dx, dy) - r
    if edge > 0.5:
        return (0, 0, 0, 0)
    alpha = int(255 * min(1.0, 0.5 - edge))
    colour = (18, 120, 130)
    # The V: two thick strokes meeting at the bottom.
    for (x0, y0, x1, y1) in ((12, 11, 24, 37), (36, 11, 24, 37)):
        vx, vy = x1 - x0, y1 - y0
        t = max(0.0, min(1.0, ((cx - x0) * vx + (cy - y0) * vy) / (vx * vx + vy * vy)))
        if math.hypot(cx - (x0 + t * vx), cy - (y0 + t * vy)) < 3.6:
            colour = (250, 250, 245)
    if abs(cx - 24) + abs(cy - 41) < 3.2:
        colour = (245, 150, 40)
    return colour + (alpha,)


def png():
    rows = b"".join(b"\0" + b"".join(bytes(pixel(x, y)) for x in range(SIZE)) for y in range(SIZE))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


def ico(image):
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, 1, 32, len(image), 6 + 16)
    return directory + entry + image


if __name__ == "__main__":
    here = Path(__file__).resolve().parent
    image = png()
    (here / "vantoria.png").write_bytes(image)
    (here / "vantoria.ico").write_bytes(ico(image))
