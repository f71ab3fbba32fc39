#!/usr/bin/env python3
"""Draws the loader's icon (a box with a downward arrow) and writes
setupldr.ico: 32x32 and 16x16 in 16 colours, kept small because the icon
ships inside every installer. Run it again after a change."""
import os
import struct

PALETTE = [(0, 0, 0), (160, 90, 40), (230, 150, 70), (60, 160, 20)] + [(0, 0, 0)] * 12
TRANSPARENT = None


def pixel(u, v):
    """Palette index at (u, v) in 0..1, v growing downwards; None is clear."""
    colour = TRANSPARENT
    if 0.12 <= u <= 0.88 and 0.45 <= v <= 0.9:
        edge = u < 0.18 or u > 0.82 or v > 0.84 or v < 0.51
        colour = 1 if edge else 2
    if 0.42 <= u <= 0.58 and 0.08 <= v <= 0.5:
        colour = 3
    if 0.5 <= v <= 0.72 and abs(u - 0.5) <= (0.72 - v) * 1.1:
        colour = 3
    return colour


def draw(size):
    xor_row = ((size * 4 + 31) // 32) * 4
    and_row = ((size + 31) // 32) * 4
    xor, mask = bytearray(), bytearray()
    for y in range(size - 1, -1, -1):  # bottom-up rows
        row, bits = bytearray(xor_row), bytearray(and_row)
        for x in range(size):
            index = pixel((x + 0.5) / size, (y + 0.5) / size)
            if index is None:
                bits[x // 8] |= 0x80 >> (x % 8)
                index = 0
            row[x // 2] |= index << (4 if x % 2 == 0 else 0)
        xor += row
        mask += bits
    palette = b''.join(struct.pack('BBBB', b, g, r, 0) for r, g, b in PALETTE)
    header = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, 4, 0,
                         len(xor) + len(mask), 0, 0, 16, 0)
    return header + palette + bytes(xor) + bytes(mask)


images = [(s, draw(s)) for s in (32, 16)]
out = struct.pack('<HHH', 0, 1, len(images))
offset = 6 + 16 * len(images)
for size, data in images:
    out += struct.pack('<BBBBHHII', size, size, 16, 0, 1, 4, len(data), offset)
    offset += len(data)
out += b''.join(d for _, d in images)
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), 'setupldr.ico'), 'wb') as f:
    f.write(out)
