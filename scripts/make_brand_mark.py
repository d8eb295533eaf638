#!/usr/bin/env python3
"""Draws the brand mark (assets/brand/app_icon.png, and app_icon.ico with the
Windows executable's sizes): an apricot ring on the dark brand colour with a
cream dot, a plain geometric mark. Pure Python, so it runs anywhere:
python3 scripts/make_brand_mark.py"""
import math
import struct
import zlib
from pathlib import Path

SIZE = 512
SAMPLES = 3  # per axis, for smooth edges
ICON_SIZES = (16, 24, 32, 48, 64, 128, 256)

BACKGROUND = (0x29, 0x2D, 0x37)
APRICOT = (0xF9, 0xBB, 0x83)
CREAM = (0xFE, 0xF9, 0xF1)


def colour_at(x, y):
    cx, cy = 0.5, 0.5
    dx, dy = x - cx, y - cy
    r = math.hypot(dx, dy)
    # A cream dot in the upper right, over the ring.
    if math.hypot(x - 0.69, y - 0.31) < 0.075:
        return CREAM
    # An apricot ring.
    if 0.19 <= r <= 0.30:
        return APRICOT
    return BACKGROUND


def render_png(size):
    """The mark at size x size pixels as an RGBA PNG."""
    rows = []
    step = 1.0 / (size * SAMPLES)
    for py in range(size):
        row = bytearray([0])
        for px in range(size):
            acc = [0, 0, 0]
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    c = colour_at((px * SAMPLES + sx + 0.5) * step, (py * SAMPLES + sy + 0.5) * step)
                    acc[0] += c[0]
                    acc[1] += c[1]
                    acc[2] += c[2]
            n = SAMPLES * SAMPLES
            row += bytes((acc[0] // n, acc[1] // n, acc[2] // n, 255))
        rows.append(bytes(row))
    raw = b"".join(rows)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9))
    png += chunk(b"IEND", b"")
    return png


def render_ico(sizes):
    """A Windows icon file holding the mark at each size, as 32-bit PNG images."""
    images = [render_png(size) for size in sizes]
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    entries = b""
    for size, image in zip(sizes, images):
        # Width and height 0 stand for 256.
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    return header + entries + b"".join(images)


def main():
    brand = Path(__file__).resolve().parent.parent / "assets" / "brand"
    brand.mkdir(parents=True, exist_ok=True)
    (brand / "app_icon.png").write_bytes(render_png(SIZE))
    # The executable's icon group.
    (brand / "app_icon.ico").write_bytes(render_ico(ICON_SIZES))


if __name__ == "__main__":
    main()
