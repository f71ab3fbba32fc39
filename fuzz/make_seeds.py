#!/usr/bin/env python3
"""Writes small valid inputs for the fuzz targets into SEEDS/block_lzma and
SEEDS/setup_records: usage make_seeds.py SEEDS. The first byte of each input
is the targets' control byte (bit 0 frame, bit 1 compressed, rest schedule)."""

import lzma
import os
import struct
import sys
import zlib


def lzma_stream(content, lc=3, lp=0, pb=2, dictionary=1 << 16):
    raw = lzma.compress(content, format=lzma.FORMAT_RAW, filters=[{
        'id': lzma.FILTER_LZMA1, 'lc': lc, 'lp': lp, 'pb': pb, 'dict_size': dictionary}])
    return bytes([(pb * 5 + lp) * 9 + lc]) + struct.pack('<I', dictionary) + raw


def frame(data, compressed):
    payload = b''.join(struct.pack('<I', zlib.crc32(data[i:i + 4096])) + data[i:i + 4096]
                       for i in range(0, len(data), 4096))
    header = struct.pack('<IB', len(payload), compressed)
    return struct.pack('<I', zlib.crc32(header)) + header + payload


def record(strings, fixed):
    return b''.join(struct.pack('<i', len(s)) + s for s in strings) + fixed


def setup_data():
    fixed = bytearray(178)
    fixed[32:36] = struct.pack('<i', 2)
    header = record([b'Demo'] + [b''] * 27 + [b'x' * 5000], bytes(fixed))
    entry = lambda name: record([name] + [b''] * 5 + [b'M' * 300] + [b''] * 3,
                                struct.pack('<II', 0x0409, 1252) + bytes(16))
    return header + entry(b'english') + entry(b'deutsch')


def main():
    top = sys.argv[1]
    program = b''.join(bytes([0xE8, i & 255, 0, 0, 0, 0x90]) + b'code%d' % i for i in range(3000))
    seeds = {
        'block_lzma': {
            'compressed': bytes([3]) + lzma_stream(program),
            'compressed_small_pieces': bytes([3 | 4]) + lzma_stream(program[:5000], 0, 2, 0),
            'stored_as_is': bytes([0]) + frame(program[:9000], 0),
            'compressed_as_is': bytes([0]) + frame(lzma_stream(program[:3000]), 1),
        },
        'setup_records': {
            'stored': bytes([1]) + setup_data(),
            'compressed': bytes([3 | 8]) + lzma_stream(setup_data()),
            'as_is': bytes([0]) + frame(setup_data(), 0),
        },
    }
    for target, files in seeds.items():
        os.makedirs(os.path.join(top, target), exist_ok=True)
        for name, data in files.items():
            with open(os.path.join(top, target, name), 'wb') as f:
                f.write(data)


if __name__ == '__main__':
    main()
