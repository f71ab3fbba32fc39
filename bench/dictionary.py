#!/usr/bin/env python3
"""The dictionary fitted to the program against the fixed 4 MiB one, for
setup programs of about 1.5 and 20 MB (the stand-in followed by Wine's DLLs,
as in run.py) and for Wine's shell32.dll behind the stand-in (a real PE of
about 14 MB): the installer's size, and the loader's peak working set and
private bytes under Wine, with the run's time on both clocks. "before" packs
with --lzma dict=4194304 (the earlier default, the same bytes as the kesh
of that time), "after" with kesh pack's own choice. Both installers of a
program run in the same rounds (A B A B ...).
    bench/dictionary.py [--runs 7] [--sizes 1.5,20] [--prefix DIR]"""

import argparse
import os
import struct
import subprocess
import sys

from run import (TOP, WINE_PE_DIR, Installers, build_release, make_program, median, program_stream,
                 run_from_linux, run_timer, windows_path, with_wine)

FIXED = ['--lzma', 'dict=4194304']


def programs_to_measure(args, packer):
    """(label, path) of each program: the sizes asked for, then shell32."""
    programs = []
    for size_mb in (float(s) for s in args.sizes.split(',')):
        programs.append((f'{size_mb} MB', packer.program(f'{size_mb}', int(size_mb * 1_000_000))))
    shell32 = os.path.join(packer.work, 'program-shell32.exe')
    with open(shell32, 'wb') as out:
        out.write(packer.stand_in)
        out.write(open(os.path.join(WINE_PE_DIR, 'shell32.dll'), 'rb').read())
    programs.append(('shell32', shell32))
    return programs


def pack(packer, loader, program, name, options):
    installer = os.path.join(packer.work, f'setup-{os.path.basename(program)}-{name}.exe')
    subprocess.run([packer.kesh, 'pack', '-q', '--loader', loader, '--program', program,
                    '--setup', packer.setup_ini, '--out', installer] + options, check=True)
    return installer


def measure(args, kesh, work, wine_env):
    win32 = os.path.join(TOP, 'build', 'win32')
    tools = {name: os.path.join(win32, 'bench', name + '.exe') for name in ('quickexit', 'timer')}
    packer = Installers(kesh, work, tools)
    temporary = os.path.join(work, 'tmp')
    os.mkdir(temporary)
    job = os.path.join(work, 'job.txt')
    print(f'{args.runs} rounds on each clock, 3 for the memory; "in": the in-Wine timer, '
          '"out": the wall time of `wine INSTALLER /SP-` from Linux')
    print(f'{"program":>9} {"bytes":>10} {"dict before":>11} {"dict after":>11} '
          f'{"size before":>11} {"size after":>11} {"WS before":>10} {"WS after":>10} '
          f'{"priv before":>11} {"priv after":>11} {"in before":>9} {"in after":>9} '
          f'{"out before":>10} {"out after":>10}  (sizes in bytes, memory in KiB, times in s)')
    for label, program in programs_to_measure(args, packer):
        installers = [pack(packer, args.loader, program, 'before', FIXED),
                      pack(packer, args.loader, program, 'after', [])]
        dictionaries = [struct.unpack_from('<I', program_stream(i), 1)[0] for i in installers]
        commands = [f'"{windows_path(i)}" /SP-' for i in installers]
        run_timer(wine_env, tools['timer'], job, temporary, 1, 'time', commands)  # warm-up
        inside = run_timer(wine_env, tools['timer'], job, temporary, args.runs, 'time', commands)
        outside = run_from_linux(wine_env, args.runs, [[i, '/SP-'] for i in installers])
        memory = run_timer(wine_env, tools['timer'], job, temporary, 3, 'memory', commands)
        working_set = [median(r[1] for r in memory[i]) for i in range(2)]
        private = [median(r[2] for r in memory[i]) for i in range(2)]
        seconds_in = [median(r[0] for r in inside[i]) for i in range(2)]
        seconds_out = [median(outside[i]) for i in range(2)]
        sizes = [os.path.getsize(i) for i in installers]
        print(f'{label:>9} {os.path.getsize(program):>10} {dictionaries[0]:>11} '
              f'{dictionaries[1]:>11} {sizes[0]:>11} {sizes[1]:>11} {working_set[0]:>10} '
              f'{working_set[1]:>10} {private[0]:>11} {private[1]:>11} {seconds_in[0]:>9.3f} '
              f'{seconds_in[1]:>9.3f} {seconds_out[0]:>10.3f} {seconds_out[1]:>10.3f}',
              flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--sizes', default='1.5,20', help='program sizes in MB')
    parser.add_argument('--runs', type=int, default=7)
    parser.add_argument('--loader', default=os.path.join(TOP, 'build', 'win32', 'setupldr.exe'))
    parser.add_argument('--prefix', help='a Wine prefix to use (default: a private copy of '
                        'the test prefix)')
    args = parser.parse_args()
    if not os.path.exists(os.path.join(TOP, 'build', 'win32', 'bench', 'timer.exe')):
        sys.exit('no build/win32/bench/timer.exe: cmake --preset win32 && '
                 'cmake --build --preset win32')
    kesh = build_release()
    with_wine(args, lambda work, wine_env: measure(args, kesh, work, wine_env))


if __name__ == '__main__':
    main()
