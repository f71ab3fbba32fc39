#!/usr/bin/env python3
"""Extraction benchmark: `kesh extract` (the loader's own reading path:
block reader, LZMA adaptor, call transform, CRC, one write) against xz's raw
LZMA1 decoder on the same stream, for setup programs of about 1.5, 20 and
100 MB made of real 32-bit x86 code (Wine's own PE files behind a small
executable). Run on demand: bench/run.py [--sizes 1.5,20,100] [--runs 5]."""

import argparse
import os
import struct
import subprocess
import sys
import tempfile
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SIGNATURE = bytes.fromhex('72446C507453CDE6D77B0B2A')
WINE_PE_DIR = '/usr/lib/i386-linux-gnu/wine/i386-windows'


def build_release():
    build = os.path.join(TOP, 'build', 'release')
    subprocess.run(['cmake', '--preset', 'release'], cwd=TOP, check=True, stdout=subprocess.DEVNULL)
    subprocess.run(['cmake', '--build', build, '--target', 'kesh'], cwd=TOP, check=True,
                   stdout=subprocess.DEVNULL)
    return os.path.join(build, 'tools', 'kesh', 'kesh')


def make_program(path, size, head):
    """A small PE followed by Wine's 32-bit DLLs until `size` bytes."""
    names = sorted(n for n in os.listdir(WINE_PE_DIR) if n.endswith(('.dll', '.exe')))
    with open(path, 'wb') as out:
        out.write(head)
        written = len(head)
        while written < size:
            for name in names:
                with open(os.path.join(WINE_PE_DIR, name), 'rb') as f:
                    data = f.read(size - written)
                out.write(data)
                written += len(data)
                if written >= size:
                    break


def program_stream(installer):
    """The program block's LZMA stream (5-byte header and raw data)."""
    data = open(installer, 'rb').read()
    table = data.index(SIGNATURE)
    program_offset = struct.unpack_from('<I', data, table + 20)[0]
    payload = struct.unpack_from('<I', data, program_offset + 4)[0]
    position, end, stream = program_offset + 9, program_offset + 9 + payload, bytearray()
    while position < end:
        n = min(4096, end - position - 4)
        stream += data[position + 4:position + 4 + n]
        position += 4 + n
    return bytes(stream)


def timed(command, stdin=None, stdout=subprocess.DEVNULL):
    start = time.perf_counter()
    subprocess.run(command, stdin=stdin, stdout=stdout, check=True)
    elapsed = time.perf_counter() - start
    return elapsed


def peak_kib(command, stdin=None, check=True):
    result = subprocess.run(['/usr/bin/time', '-f', '%M'] + command, stdin=stdin,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=check)
    return int(result.stderr.decode().strip().splitlines()[-1])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--sizes', default='1.5,20,100', help='program sizes in MB')
    parser.add_argument('--runs', type=int, default=7)
    parser.add_argument('--loader', default=os.path.join(TOP, 'build', 'win32', 'setupldr.exe'))
    args = parser.parse_args()
    kesh = build_release()
    head = open(args.loader, 'rb').read()
    with tempfile.TemporaryDirectory() as work:
        setup_ini = os.path.join(work, 'setup.ini')
        with open(setup_ini, 'w') as f:
            f.write('[Setup]\nPromptName=Benchmark\n')
        # What each process holds before it does any work (its code and
        # shared libraries): the peaks below are shown with it taken off.
        kesh_base = peak_kib([kesh, '--version'], check=False)
        xz_base = peak_kib(['xz', '--version'])
        print(f'baseline: kesh {kesh_base} KiB, xz {xz_base} KiB')
        print(f'{"size":>8} {"kesh MB/s":>10} {"xz MB/s":>9} {"ratio":>6} '
              f'{"kesh peak":>10} {"xz peak":>9} {"kesh work":>10} {"bound":>9}')
        for size_mb in (float(s) for s in args.sizes.split(',')):
            size = int(size_mb * 1_000_000)
            program = os.path.join(work, 'program.exe')
            installer = os.path.join(work, 'setup.exe')
            make_program(program, size, head)
            subprocess.run([kesh, 'pack', '--loader', args.loader, '--program', program,
                            '--setup', setup_ini, '--out', installer], check=True)
            stream = program_stream(installer)
            props, dictionary = stream[0], struct.unpack_from('<I', stream, 1)[0]
            lc, lp, pb = props % 9, props // 9 % 5, props // 45
            raw = os.path.join(work, 'stream.lzma')
            open(raw, 'wb').write(stream[5:])
            xz = ['xz', '--format=raw', f'--lzma1=lc={lc},lp={lp},pb={pb},dict={dictionary}',
                  '-d', '-c']
            extract = [kesh, 'extract', installer, os.path.join(work, 'out.exe')]
            kesh_times, xz_times = [], []
            for _ in range(args.runs):   # interleaved, so both see the same machine
                kesh_times.append(timed(extract))
                # Both write what they decode to a file: an extraction, not
                # a decode into /dev/null.
                with open(raw, 'rb') as f, open(os.path.join(work, 'xz.out'), 'wb') as out:
                    xz_times.append(timed(xz, stdin=f, stdout=out))
            assert open(os.path.join(work, 'out.exe'), 'rb').read() == open(program, 'rb').read()
            kesh_t, xz_t = sorted(kesh_times)[args.runs // 2], sorted(xz_times)[args.runs // 2]
            kesh_peak = peak_kib(extract)
            with open(raw, 'rb') as f:
                xz_peak = peak_kib(xz, stdin=f)
            bound = (size + dictionary) // 1024 + 2048
            print(f'{size_mb:>7}M {size / kesh_t / 1e6:>10.1f} {size / xz_t / 1e6:>9.1f} '
                  f'{xz_t / kesh_t:>6.2f} {kesh_peak:>8}Ki {xz_peak:>7}Ki '
                  f'{kesh_peak - kesh_base:>8}Ki {bound:>7}Ki')


if __name__ == '__main__':
    main()
