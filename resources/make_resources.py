#!/usr/bin/env python3
"""Draws the application's icons and writes them beside this script.

The icons are simple on purpose: a red disc with three white level bars.
Run again after changing the drawing; the outputs are committed.
The update key (dsa_pub.pem) was made once with openssl; only its public half is kept:
    openssl dsaparam -out /tmp/dsaparam.pem 4096
    openssl gendsa -out /tmp/dsa_priv.pem /tmp/dsaparam.pem
    openssl dsa -in /tmp/dsa_priv.pem -pubout -out dsa_pub.pem
"""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
RED = (214, 48, 49)
WHITE = (255, 255, 255)
SUPERSAMPLE = 4


def colour_at(x, y):
    """Colour and coverage (0 or 1) of the unit-square point (x, y)."""
    dx, dy = x - 0.5, y - 0.5
    if dx * dx + dy * dy > 0.47 * 0.47:
        return None
    # Three level bars of different heights, centred.
    for centre, height in ((0.33, 0.30), (0.5, 0.50), (0.67, 0.38)):
        if abs(x - centre) <= 0.055 and abs(y - 0.5) <= height / 2:
            return WHITE
    return RED


def draw(size):
    rows = []
    n = SUPERSAMPLE
    for py in range(size):
        row = bytearray()
        for px in range(size):
            r = g = b = a = 0
            for sy in range(n):
                for sx in range(n):
                    c = colour_at((px + (sx + 0.5) / n) / size, (py + (sy + 0.5) / n) / size)
                    if c:
                        r += c[0]; g += c[1]; b += c[2]; a += 1
            if a:
                row += bytes((r // a, g // a, b // a, 255 * a // (n * n)))
            else:
                row += bytes(4)
        rows.append(bytes(row))
    return rows


def png(size):
    rows = draw(size)
    raw = b"".join(b"\x00" + row for row in rows)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def ico(sizes):
    images = [png(s) for s in sizes]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in zip(sizes, images):
        dim = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b"".join(images)


def main():
    with open(os.path.join(HERE, "ondelo_48_transparent.png"), "wb") as f:
        f.write(png(48))
    with open(os.path.join(HERE, "ondelo.ico"), "wb") as f:
        f.write(ico([16, 32, 48, 128, 256]))


if __name__ == "__main__":
    main()
