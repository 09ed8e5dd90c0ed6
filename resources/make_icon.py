#!/usr/bin/env python3
"""Draws the application icon (a small desktop printer) and writes app.ico.

The icon holds 15 images: 16, 32, 48, 64 and 128 pixels square, each at 4, 24
and 32 bits per pixel. Only the standard library is used, so the icon can be
rebuilt anywhere: python3 resources/make_icon.py
"""
import os
import struct

SIZES = (16, 32, 48, 64, 128)
DEPTHS = (4, 24, 32)

# Colours from the 16-colour VGA palette, so the 4-bit images lose nothing.
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
BLACK, GREY, DARK_GREY, GREEN, WHITE, NAVY = 0, 7, 8, 10, 15, 4

# Shapes in drawing order, in unit coordinates (left, top, right, bottom).
SHAPES = [
    ((0.26, 0.06, 0.74, 0.40), WHITE, True),      # paper going in
    ((0.06, 0.32, 0.94, 0.80), GREY, True),       # printer body
    ((0.06, 0.56, 0.94, 0.80), DARK_GREY, True),  # lower half of the body
    ((0.18, 0.60, 0.82, 0.68), BLACK, False),     # output slot
    ((0.26, 0.64, 0.74, 0.94), WHITE, True),      # printed page
    ((0.34, 0.72, 0.66, 0.76), NAVY, False),      # a line of print
    ((0.34, 0.82, 0.58, 0.86), NAVY, False),      # another line
    ((0.76, 0.40, 0.86, 0.48), GREEN, False),     # power light
]


def colour_at(x, y, size):
    """Palette index at unit point (x, y), or None where the icon is clear."""
    edge = max(1.0, size / 32.0) / size
    found = None
    for (left, top, right, bottom), colour, outlined in SHAPES:
        if left <= x < right and top <= y < bottom:
            border = min(x - left, right - x, y - top, bottom - y) < edge
            found = BLACK if outlined and border else colour
    return found


def pixels(size):
    """Rows of palette indices (None = transparent), top row first."""
    return [[colour_at((px + 0.5) / size, (py + 0.5) / size, size) for px in range(size)]
            for py in range(size)]


def padded(row_bytes):
    return row_bytes + b"\0" * (-len(row_bytes) % 4)


def colour_rows(grid, depth):
    for row in reversed(grid):  # DIBs are stored bottom-up
        if depth == 4:
            idx = [0 if c is None else c for c in row]
            data = bytes((idx[i] << 4) | idx[i + 1] for i in range(0, len(idx), 2))
        elif depth == 24:
            data = b"".join(bytes(reversed(PALETTE[c])) if c is not None else b"\0\0\0"
                            for c in row)
        else:
            data = b"".join(bytes(reversed(PALETTE[c])) + b"\xff" if c is not None
                            else b"\0\0\0\0" for c in row)
        yield padded(data)


def mask_rows(grid):
    for row in reversed(grid):
        bits = 0
        data = bytearray()
        for i, c in enumerate(row):
            bits = (bits << 1) | (1 if c is None else 0)
            if i % 8 == 7:
                data.append(bits)
                bits = 0
        yield padded(bytes(data))


def image(size, depth):
    grid = pixels(size)
    palette = b"".join(bytes((b, g, r, 0)) for r, g, b in PALETTE) if depth == 4 else b""
    body = b"".join(colour_rows(grid, depth)) + b"".join(mask_rows(grid))
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, depth, 0,
                         len(body), 0, 0, 16 if depth == 4 else 0, 0)
    return header + palette + body


def icon():
    images = [(size, depth, image(size, depth)) for size in SIZES for depth in DEPTHS]
    offset = 6 + 16 * len(images)
    directory = struct.pack("<HHH", 0, 1, len(images))
    for size, depth, data in images:
        directory += struct.pack("<BBBBHHII", size % 256, size % 256, 16 if depth == 4 else 0,
                                 0, 1, depth, len(data), offset)
        offset += len(data)
    return directory + b"".join(data for _, _, data in images)


if __name__ == "__main__":
    target = os.path.join(os.path.dirname(os.path.abspath(__file__)), "app.ico")
    with open(target, "wb") as out:
        out.write(icon())
    print(target)
