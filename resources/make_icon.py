#!/usr/bin/env python3
"""Draws the loader's icon (a box with a downward arrow) and writes
setupldr.ico: 32x32 and 16x16, 32-bit BGRA. Run it again after a change."""
import struct, sys, os

def draw(size):
    px = []
    for y in range(size - 1, -1, -1):          # bottom-up rows
        for x in range(size):
            u, v = x / size, y / size
            colour = (0, 0, 0, 0)
            if 0.12 <= u <= 0.88 and 0.45 <= v <= 0.9:           # the box
                edge = u < 0.18 or u > 0.82 or v > 0.84 or v < 0.51
                colour = (40, 90, 160, 255) if edge else (70, 150, 230, 255)
            if 0.42 <= u <= 0.58 and 0.08 <= v <= 0.5:            # arrow shaft
                colour = (20, 160, 60, 255)
            if 0.5 <= v <= 0.72 and abs(u - 0.5) <= (0.72 - v) * 1.1:  # arrow head
                colour = (20, 160, 60, 255)
            b, g, r, a = colour[2], colour[1], colour[0], colour[3]
            px.append(struct.pack('BBBB', b, g, r, a))
    xor = b''.join(px)
    mask_row = ((size + 31) // 32) * 4
    and_mask = b'\0' * mask_row * size
    header = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, 32, 0,
                         len(xor) + len(and_mask), 0, 0, 0, 0)
    return header + xor + and_mask

images = [(s, draw(s)) for s in (32, 16)]
out = struct.pack('<HHH', 0, 1, len(images))
offset = 6 + 16 * len(images)
for size, data in images:
    out += struct.pack('<BBBBHHII', size, size, 0, 0, 1, 32, len(data), offset)
    offset += len(data)
out += b''.join(d for _, d in images)
path = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'setupldr.ico')
open(path, 'wb').write(out)
