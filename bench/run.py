#!/usr/bin/env python3
"""Benchmarks, run on demand (never by the tests), for setup programs of about
1.5, 20 and 100 MB made of real 32-bit x86 code (Wine's own PE files behind
a small executable).

Extraction (the default): `kesh extract` (the loader's own reading path:
block reader, LZMA adaptor, call transform and CRC, each checked piece
written as it comes) against xz's raw LZMA1 decoder on the same stream.
    bench/run.py [--sizes 1.5,20,100] [--runs 7]

End to end (--e2e): the loader under Wine with /SP- against the floor
program (bench/floor.cpp: what every loader of this design does, without
the decoding), both running the same stand-in that exits at once, under one
persistent wineserver for a private copy of the test prefix, on two clocks:
inside Wine (bench/timer.cpp starts each with CreateProcessA, as Explorer
starts a double-clicked file) and outside (the wall time of the whole
`wine PROGRAM` command, as a Linux shell or a CI script sees it), each in
rounds. A size of 0 is the bare stand-in (3 KB). --before LOADER
(repeatable) adds loaders to the same rounds, for before-and-after figures
from one run.
    bench/run.py --e2e [--sizes 0,1.5,20,100] [--runs 9] [--before OLD.exe]

Limit (--e2e --limit): the same rounds with bench/limit.cpp too, which
decodes the program's stream in-process with the loader's own liblzma
build; the limit of this design is the floor plus that decoding, on each
clock, and the loader's ratio to it is the median of the ratios within
each round.
    bench/run.py --e2e --limit [--sizes 0,1.5,20,100]

Phases (--phases): the loader's profile build (bench/PhaseMarks.h) in
rounds, the median time of each phase of its run.
    bench/run.py --phases [--sizes 1.5,20] [--runs 9]

kesh.exe (--kesh-exe): kesh.exe's pack and extract of a program under Wine
(the 64-bit prefix, a private copy) against the native kesh of the release
tree, in rounds: each round runs kesh natively, kesh.exe through the
in-Wine timer and kesh.exe as a `wine` command from Linux, one after the
other, and the ratios are medians of each round's own; "start" is
`kesh.exe --version`, Wine's start of the program, which both steps pay.
    bench/run.py --kesh-exe [--sizes 20] [--runs 7]

Launch (--launch): what Wine's start of a GUI program costs a `wine`
command by itself: bench/window.cpp with its one hidden window (which
starts Wine's desktop) against the same program exiting before it, with
the desktop up or closed before each run, and the output on /dev/null or
on a pipe read to its end (as a script that captures it does).
    bench/run.py --launch [--runs 7]

Languages (--languages): an installer of one English entry and a million
empty language entries behind it (--count), read by `kesh inspect` (text
and --json, on /dev/null) and by the loader under Wine (/SP- /Lang=English,
the stand-in program), in rounds: the wall time and peak resident memory
of each inspect, the loader's time in Wine and from Linux and its peak
working set. --before KESH (repeatable) adds other kesh builds to the same
rounds.
    bench/run.py --languages [--count 1000000] [--runs 5] [--before OLD-KESH]"""

import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(TOP, 'tests'))
import formats  # noqa: E402  (after the path it is found on)

sys.path.insert(0, os.path.join(TOP, 'tests'))
import formats  # noqa: E402  (the tests' one module of the installer formats)
# kesh pack needs a language; the runs pass /SP-, so no box is shown.
BENCH_DESCRIPTION = ('[Setup]\nPromptName=Benchmark\n[Language]\nName=English\nLanguageId=0x0409\n'
                     'Messages=%s\n' % os.path.join(TOP, 'examples', 'english.txt'))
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
    return formats.decode_block(data, formats.OffsetTable(data).ProgramOffset).stream


def timed(command, stdin=None, stdout=subprocess.DEVNULL):
    start = time.perf_counter()
    subprocess.run(command, stdin=stdin, stdout=stdout, check=True)
    elapsed = time.perf_counter() - start
    return elapsed


def peak_kib(command, stdin=None, check=True):
    result = subprocess.run(['/usr/bin/time', '-f', '%M'] + command, stdin=stdin,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=check)
    return int(result.stderr.decode().strip().splitlines()[-1])


def windows_path(path):
    return 'Z:' + os.path.abspath(path).replace('/', '\\')


def run_timer(wine_env, timer, job, temporary, rounds, mode, commands):
    with open(job, 'w') as f:
        f.write('\n'.join([windows_path(temporary), str(rounds), mode] + commands) + '\n')
    result = subprocess.run(['wine', timer, windows_path(job)], env=wine_env, check=True,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    runs = {}
    for line in result.stdout.decode(errors='replace').splitlines():
        fields = line.split()
        # A command's own output shares the timer's (console programs inherit it).
        if len(fields) not in (4, 6) or not fields[0].isdigit() or not fields[1].isdigit():
            continue
        if fields[2] == 'failed':
            raise RuntimeError(f'command {fields[0]} failed to start: error {fields[3]}')
        index, seconds, code, working_set, private = (int(fields[0]), float(fields[2]),
                                                      int(fields[3]), int(fields[4]),
                                                      int(fields[5]))
        if code != 0:
            raise RuntimeError(f'command {index} exited with {code}: {commands[index]}')
        runs.setdefault(index, []).append((seconds, working_set, private))
    if os.listdir(temporary):
        raise RuntimeError(f'left behind in TMP: {os.listdir(temporary)}')
    return runs


def prefix_temporary(wine_env):
    """The TMP a program started by `wine` from Linux gets: the prefix's own."""
    users = os.path.join(wine_env['WINEPREFIX'], 'drive_c', 'users')
    return [os.path.join(users, name, 'Temp') for name in os.listdir(users)
            if os.path.isdir(os.path.join(users, name, 'Temp'))]


def run_from_linux(wine_env, rounds, commands):
    """Each command as `wine ARGS...` from Linux, in rounds (A B A B ...):
    the wall time of the whole command, its standard streams on /dev/null
    as in a script. Returns {index: [seconds, ...]}."""
    temporaries = prefix_temporary(wine_env)
    before = {t: sorted(os.listdir(t)) for t in temporaries}
    runs = {}
    for _ in range(rounds):
        for index, command in enumerate(commands):
            start = time.perf_counter()
            code = subprocess.run(['wine'] + command, env=wine_env, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
            runs.setdefault(index, []).append(time.perf_counter() - start)
            if code != 0:
                raise RuntimeError(f'wine {" ".join(command)} exited with {code}')
    for temporary, names in before.items():
        if sorted(os.listdir(temporary)) != names:
            raise RuntimeError(f'left behind in {temporary}: {os.listdir(temporary)}')
    return runs


def median(values):
    values = sorted(values)
    return values[len(values) // 2]


def source_prefix(cache):
    """The prefix to copy: the test run's own (KESH_WINEPREFIX), else the cache's."""
    return os.environ.get('KESH_WINEPREFIX') or os.path.join(cache, 'wineprefix')


def e2e_main(args, kesh):
    win32 = os.path.join(TOP, 'build', 'win32')
    programs = {name: os.path.join(win32, 'bench', name + '.exe')
                for name in ('floor', 'quickexit', 'timer', 'limit', 'setupldr-phases')}
    missing = [p for p in list(programs.values()) + [args.loader] if not os.path.exists(p)]
    if missing:
        sys.exit(f'missing {missing}: cmake --preset win32 && cmake --build --preset win32')
    loaders = [('loader', args.loader)] + [
        (os.path.splitext(os.path.basename(path))[0], path) for path in args.before or []]
    if args.phases:
        with_wine(args, lambda work, wine_env: phase_sizes(args, kesh, work, wine_env, programs))
        return
    with_wine(args, lambda work, wine_env: e2e_sizes(args, kesh, work, wine_env, programs,
                                                     loaders))


def with_wine(args, step, source=None):
    """Runs step(work folder, environment) with one persistent wineserver for
    --prefix or a private copy of `source` (default: the test prefix)."""
    cache = os.environ.get('KESH_CACHE', os.path.expanduser('~/.cache/kesh-setup'))
    with tempfile.TemporaryDirectory() as work:
        prefix = args.prefix
        if not prefix:
            prefix = os.path.join(work, 'prefix')
            shutil.copytree(source or source_prefix(cache), prefix, symlinks=True)
        wine_env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG='-all')
        # A server already running for the prefix is left as it was found.
        started = subprocess.run(['wineserver', '-p'], env=wine_env).returncode == 0
        try:
            step(work, wine_env)
        finally:
            if started:
                subprocess.run(['wineserver', '-k'], env=wine_env)


def ratios_to(runs, count, last):
    """Medians of each command's ratio to the last one within each round:
    the machine is shared, so only runs made next to each other compare."""
    return [median(a / b for a, b in zip(runs[i], runs[last])) for i in range(count)]


class Installers:
    """The programs of a run and the installers packed from them."""

    def __init__(self, kesh, work, programs):
        self.kesh, self.work = kesh, work
        self.setup_ini = os.path.join(work, 'setup.ini')
        with open(self.setup_ini, 'w') as f:
            f.write(BENCH_DESCRIPTION)
        self.stand_in = open(programs['quickexit'], 'rb').read()

    def program(self, tag, size):
        path = os.path.join(self.work, f'program-{tag}.exe')
        make_program(path, max(size, len(self.stand_in)), self.stand_in)
        return path

    def pack(self, tag, name, loader, program):
        installer = os.path.join(self.work, f'setup-{tag}-{name}.exe')
        subprocess.run([self.kesh, 'pack', '-q', '--loader', loader, '--program', program,
                        '--setup', self.setup_ini, '--out', installer], check=True)
        return installer


def e2e_sizes(args, kesh, work, wine_env, programs, loaders):
    packer = Installers(kesh, work, programs)
    temporary = os.path.join(work, 'tmp')
    os.mkdir(temporary)
    job = os.path.join(work, 'job.txt')
    stand_in = packer.stand_in
    names = [name for name, _ in loaders] + ['floor']
    limit_results = os.path.join(work, 'limit.txt')

    def prepare(tag, size):
        """The timer's command lines and the same as `wine` arguments; with
        --limit the limit's decoding last, in the timer's rounds only."""
        program = packer.program(tag, size)
        commands, linux, dictionary = [], [], 0
        for name, loader in loaders:
            installer = packer.pack(tag, name, loader, program)
            stream = program_stream(installer)
            dictionary = struct.unpack_from('<I', stream, 1)[0]
            commands.append(f'"{windows_path(installer)}" /SP-')
            linux.append([installer, '/SP-'])
        commands.append(f'"{windows_path(programs["floor"])}" {windows_path(program)}')
        linux.append([programs['floor'], windows_path(program)])
        if args.limit:
            stream_path = os.path.join(work, f'stream-{tag}.lzma')
            open(stream_path, 'wb').write(stream)
            commands.append(f'"{windows_path(programs["limit"])}" "{windows_path(stream_path)}" '
                            f'{os.path.getsize(program)} "{windows_path(limit_results)}"')
        return commands, linux, dictionary

    def limit_decoding():
        """The limit's decoding seconds written since the last call, in order."""
        if not os.path.exists(limit_results):
            return []
        with open(limit_results) as f:
            decoding = [float(line) for line in f.read().split()]
        os.remove(limit_results)
        return decoding

    # The baseline: each program's peak with the bare stand-in.
    commands, linux, _ = prepare('base', len(stand_in))
    run_timer(wine_env, programs['timer'], job, temporary, 2, 'time', commands)  # warm-up
    run_from_linux(wine_env, 1, linux)
    base = run_timer(wine_env, programs['timer'], job, temporary, 3, 'memory', commands)
    limit_decoding()
    base_ws = [median(r[1] for r in base[i]) for i in range(len(names))]
    base_private = [median(r[2] for r in base[i]) for i in range(len(names))]
    print('baseline peak working set / private bytes, KiB: ' +
          ', '.join(f'{n} {w}/{p}' for n, w, p in zip(names, base_ws, base_private)))
    print(f'{args.runs} rounds on each clock; "in": the in-Wine timer (CreateProcessA), '
          '"out": the wall time of `wine PROGRAM` from Linux; ratios to the floor')
    header = f'{"size":>7} ' + ' '.join(f'{n[:6] + " " + c:>10}' for c in ('in', 'out')
                                         for n in names)
    header += ' ' + ' '.join(f'{n[:6] + "/fl " + c:>13}' for c in ('in', 'out')
                             for n, _ in loaders)
    header += f' {"peak WS":>9} {"private":>9} {"work":>9} {"bound":>9}  (loader, KiB)'
    if args.limit:
        header += ('\n' + ' ' * 8 + 'limit: the floor + decoding, per round; ' +
                   ' '.join(f'{"decoding":>10} {"limit " + c:>10} {n[:6] + "/lim " + c:>13}'
                            for c in ('in', 'out') for n, _ in loaders[:1]))
    print(header)
    chart_rows = []
    floor = len(names) - 1
    for size_mb in (float(s) for s in args.sizes.split(',')):
        size = int(size_mb * 1_000_000)
        commands, linux, dictionary = prepare(f'{size_mb}', size)
        run_timer(wine_env, programs['timer'], job, temporary, 1, 'time', commands)  # warm-up
        limit_decoding()
        timed_runs = run_timer(wine_env, programs['timer'], job, temporary, args.runs, 'time',
                               commands)
        decoding = limit_decoding()
        inside = {i: [r[0] for r in runs] for i, runs in timed_runs.items()}
        outside = run_from_linux(wine_env, args.runs, linux)
        memory = run_timer(wine_env, programs['timer'], job, temporary, 3, 'memory', commands)
        seconds = [median(inside[i]) for i in range(len(names))]
        seconds_out = [median(outside[i]) for i in range(len(names))]
        ratios = ratios_to(inside, len(loaders), floor) + ratios_to(outside, len(loaders), floor)
        peak_ws = median(r[1] for r in memory[0])
        peak_private = median(r[2] for r in memory[0])
        work_kib = max(peak_ws - base_ws[0], peak_private - base_private[0])
        bound = (max(size, len(stand_in)) + dictionary) // 1024 + 2048
        label = f'{size_mb}M' if size else f'{len(stand_in) // 1024}K'
        line = f'{label:>7} ' + ' '.join(f'{t:>10.3f}' for t in seconds + seconds_out)
        line += ' ' + ' '.join(f'{r:>13.2f}' for r in ratios)
        line += f' {peak_ws:>9} {peak_private:>9} {work_kib:>9} {bound:>9}'
        print(line, flush=True)
        if args.limit:
            limit_in = [f + d for f, d in zip(inside[floor], decoding)]
            limit_out = [f + d for f, d in zip(outside[floor], decoding)]
            print(' ' * 8 + 'limit: ' + ' '.join(
                f'{median(decoding):>10.3f} {median(limit):>10.3f} '
                f'{median(a / b for a, b in zip(clock[0], limit)):>13.2f}'
                for clock, limit in ((inside, limit_in), (outside, limit_out))), flush=True)
            seconds = seconds[:len(names)] + [median(limit_in)]
        chart_rows.append((size_mb, seconds))
    if args.chart:
        draw_chart(args.chart, names + (['limit'] if args.limit else []), chart_rows)


def phase_sizes(args, kesh, work, wine_env, programs):
    """The profile build's phases, medians of the runs, in milliseconds;
    --before adds other profile builds, run in the same rounds."""
    packer = Installers(kesh, work, programs)
    temporary = os.path.join(work, 'tmp')
    os.mkdir(temporary)
    job = os.path.join(work, 'job.txt')
    phases = os.path.join(work, 'phases.txt')
    wine_env = dict(wine_env, KESH_PHASES=windows_path(phases))
    builds = [programs['setupldr-phases']] + (args.before or [])
    names = None
    for size_mb in (float(s) for s in args.sizes.split(',')):
        tag = f'{size_mb}'
        program = packer.program(tag, int(size_mb * 1_000_000))
        commands = [f'"{windows_path(packer.pack(tag, f"phases{i}", build, program))}" /SP-'
                    for i, build in enumerate(builds)]
        run_timer(wine_env, programs['timer'], job, temporary, 1, 'time', commands)  # warm-up
        os.remove(phases)
        runs = run_timer(wine_env, programs['timer'], job, temporary, args.runs, 'time',
                         commands)
        # Each run appends its line when it ends, and the runs take turns.
        lines = [dict(field.split('=') for field in line.split())
                 for line in open(phases).read().splitlines()]
        if names is None:
            names = list(lines[0])
            print(f'{args.runs} rounds of the profile builds, median milliseconds of each phase')
            print(f'{"size":>7} {"build":>16} ' + ' '.join(f'{n:>9}' for n in names) +
                  f' {"sum":>9} {"timer":>9}')
        for index, build in enumerate(builds):
            mine = lines[index::len(builds)]
            sums = [sum(float(v) for v in line.values()) for line in mine]
            label = os.path.splitext(os.path.basename(build))[0][-16:]
            print(f'{size_mb:>6}M {label:>16} ' + ' '.join(
                f'{1000 * median(float(line[n]) for line in mine):>9.1f}' for n in names) +
                f' {1000 * median(sums):>9.1f} {1000 * median(r[0] for r in runs[index]):>9.1f}',
                flush=True)


def kesh_exe_main(args, kesh):
    """kesh.exe's pack and extract under Wine against the native kesh."""
    subprocess.run(['cmake', '--preset', 'win64'], cwd=TOP, check=True, stdout=subprocess.DEVNULL)
    subprocess.run(['cmake', '--build', '--preset', 'win64'], cwd=TOP, check=True,
                   stdout=subprocess.DEVNULL)
    kesh_exe = os.path.join(TOP, 'build', 'win64', 'kesh.exe')
    timer = os.path.join(TOP, 'build', 'win32', 'bench', 'timer.exe')
    if not os.path.exists(timer):
        sys.exit(f'missing {timer}: cmake --preset win32 && cmake --build --preset win32')
    cache = os.environ.get('KESH_CACHE', os.path.expanduser('~/.cache/kesh-setup'))
    source = os.environ.get('KESH_WINEPREFIX64') or os.path.join(cache, 'wineprefix64')
    with_wine(args, lambda work, wine_env: kesh_exe_sizes(args, kesh, kesh_exe, timer, work,
                                                          wine_env), source)


def kesh_exe_sizes(args, kesh, kesh_exe, timer, work, wine_env):
    setup_ini = os.path.join(work, 'setup.ini')
    with open(setup_ini, 'w') as f:
        f.write(BENCH_DESCRIPTION)
    temporary = os.path.join(work, 'tmp')
    os.mkdir(temporary)
    job = os.path.join(work, 'job.txt')
    head = open(args.loader, 'rb').read()
    print(f'{args.runs} rounds; "in": the in-Wine timer (CreateProcessA), "out": the wall '
          'time of `wine kesh.exe` from Linux; ratios to the native kesh of the same round')
    print(f'{"size":>7} {"step":>8} {"native":>8} {"exe in":>8} {"exe out":>8} '
          f'{"in/nat":>7} {"out/nat":>8}')
    for size_mb in (float(s) for s in args.sizes.split(',')):
        program = os.path.join(work, 'program.exe')
        make_program(program, int(size_mb * 1_000_000), head)
        made = {tool: os.path.join(work, f'setup-{tool}.exe') for tool in ('native', 'exe')}
        steps = {
            # Wine's start of kesh.exe alone, the floor under both steps.
            'start': lambda out: ['--version'],
            'pack': lambda out: ['pack', '-q', '--loader', args.loader, '--program', program,
                                 '--setup', setup_ini, '--out', out],
            'extract': lambda out: ['extract', '-q', made['native'], out],
        }
        for step, arguments in steps.items():
            native_out = made['native'] if step == 'pack' else os.path.join(work, 'out-native.exe')
            exe_out = made['exe'] if step == 'pack' else os.path.join(work, 'out-exe.exe')
            windows_args = [windows_path(a) if a.startswith('/') else a for a in arguments(exe_out)]
            command_line = ' '.join(f'"{a}"' for a in [windows_path(kesh_exe)] + windows_args)
            native_times, inside, outside = [], [], []
            subprocess.run([kesh] + arguments(native_out), check=True,
                           stdout=subprocess.DEVNULL)  # warm-up, both
            run_timer(wine_env, timer, job, temporary, 1, 'time', [command_line])
            for _ in range(args.runs):
                native_times.append(timed([kesh] + arguments(native_out)))
                inside.append(run_timer(wine_env, timer, job, temporary, 1, 'time',
                                        [command_line])[0][0][0])
                outside.append(run_from_linux(wine_env, 1, [[kesh_exe] + arguments(exe_out)])[0][0])
            if step != 'start' and open(native_out, 'rb').read() != open(exe_out, 'rb').read():
                raise RuntimeError(f'{step}: kesh.exe wrote other bytes than kesh')
            ratio_in = median(i / n for i, n in zip(inside, native_times))
            ratio_out = median(o / n for o, n in zip(outside, native_times))
            print(f'{size_mb:>6}M {step:>8} {median(native_times):>8.3f} {median(inside):>8.3f} '
                  f'{median(outside):>8.3f} {ratio_in:>7.2f} {ratio_out:>8.2f}', flush=True)


def timed_peak(command):
    """(wall seconds, peak resident KiB) of one run, whatever its exit code."""
    result = subprocess.run(['/usr/bin/time', '-f', '%e %M'] + command, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE)
    seconds, kib = result.stderr.decode().strip().splitlines()[-1].split()
    return float(seconds), int(kib)


def languages_main(args, kesh):
    timer = os.path.join(TOP, 'build', 'win32', 'bench', 'timer.exe')
    stand_in = os.path.join(TOP, 'build', 'win32', 'bench', 'quickexit.exe')
    missing = [p for p in (timer, stand_in, args.loader) if not os.path.exists(p)]
    if missing:
        sys.exit(f'missing {missing}: cmake --preset win32 && cmake --build --preset win32')
    with_wine(args, lambda work, wine_env: languages_rounds(args, kesh, timer, stand_in, work,
                                                            wine_env))


def languages_rounds(args, kesh, timer, stand_in, work, wine_env):
    setup_ini = os.path.join(work, 'setup.ini')
    with open(setup_ini, 'w') as f:
        f.write(BENCH_DESCRIPTION)
    packed = os.path.join(work, 'one.exe')
    subprocess.run([kesh, 'pack', '-q', '--loader', args.loader, '--program', stand_in,
                    '--setup', setup_ini, '--out', packed], check=True)
    english = formats.unpack(open(packed, 'rb').read()).entries[0]
    installer = os.path.join(work, 'languages.exe')
    with open(installer, 'wb') as f:
        f.write(formats.Installer(
            loader=open(args.loader, 'rb').read(), program=open(stand_in, 'rb').read(),
            header=formats.SetupHeader(prompt_name=b'Benchmark', language_entry_count=args.count,
                                       language_detection=2),
            entries=[english] + [formats.LanguageEntry()] * (args.count - 1)).build())
    keshes = [('kesh', kesh)] + [(os.path.basename(path), path) for path in args.before or []]
    inspects = [(f'{name} {form}', [path, 'inspect'] + extra + [installer])
                for name, path in keshes
                for form, extra in (('text', []), ('json', ['--json']))]
    temporary = os.path.join(work, 'tmp')
    os.mkdir(temporary)
    job = os.path.join(work, 'job.txt')
    loader = [f'"{windows_path(installer)}" /SP- /Lang=English']
    run_timer(wine_env, timer, job, temporary, 1, 'time', loader)  # warm-up
    runs = {name: [] for name, _ in inspects}
    inside, outside = [], []
    for _ in range(args.runs):
        for name, command in inspects:
            runs[name].append(timed_peak(command))
        inside.append(run_timer(wine_env, timer, job, temporary, 1, 'time', loader)[0][0][0])
        outside.append(run_from_linux(wine_env, 1, [[installer, '/SP-', '/Lang=English']])[0][0])
    memory = run_timer(wine_env, timer, job, temporary, 3, 'memory', loader)[0]
    print(f'{args.count} language entries, {os.path.getsize(installer)} bytes; {args.runs} rounds, '
          'medians')
    for name, _ in inspects:
        print(f'{name:>24}: {median(t for t, _ in runs[name]):7.2f} s, '
              f'peak {median(k for _, k in runs[name]) // 1024:5} MiB resident')
    print(f'{"loader":>24}: {median(inside):7.2f} s in Wine, {median(outside):.2f} s from Linux, '
          f'peak {median(r[1] for r in memory) // 1024:5} MiB working set, '
          f'{median(r[2] for r in memory) // 1024} MiB private')


def launch_main(args):
    window = os.path.join(TOP, 'build', 'win32', 'bench', 'window.exe')
    if not os.path.exists(window):
        sys.exit(f'missing {window}: cmake --preset win32 && cmake --build --preset win32')
    with_wine(args, lambda work, wine_env: launch_rounds(args, wine_env, window))


def launch_rounds(args, wine_env, window):
    commands = [('window', [window]), ('no window', [window, '--no-window'])]
    # The desktop closes about a second after its last process ends.
    desktop_gone = 2.0
    print(f'{args.runs} rounds; the wall time of `wine bench/window.exe`, median')
    print(f'{"desktop":>8} {"output":>8} ' + ' '.join(f'{n:>10}' for n, _ in commands))
    for gap, desktop in ((0.0, 'up'), (desktop_gone, 'closed')):
        for output, stream in (('null', subprocess.DEVNULL), ('pipe', subprocess.PIPE)):
            subprocess.run(['wine', window], env=wine_env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)  # warm-up
            times = {name: [] for name, _ in commands}
            for _ in range(args.runs):
                for name, command in commands:
                    time.sleep(gap)
                    start = time.perf_counter()
                    # run() reads a pipe to its end: it returns when every
                    # holder of the pipe's write end has closed it.
                    done = subprocess.run(['wine'] + command, env=wine_env,
                                          stdin=subprocess.DEVNULL, stdout=stream, stderr=stream)
                    times[name].append(time.perf_counter() - start)
                    if done.returncode != 0:
                        raise RuntimeError(f'wine {" ".join(command)} exited with {done.returncode}')
            print(f'{desktop:>8} {output:>8} ' +
                  ' '.join(f'{median(times[n]):>9.3f}s' for n, _ in commands), flush=True)


def draw_chart(path, names, rows):
    """Time against program size, one line per program, as a PNG."""
    try:
        import matplotlib
    except ImportError:
        # Debian's package, also for a Python of the same version from elsewhere.
        debian = '/usr/lib/python3/dist-packages'
        if not os.path.isdir(os.path.join(debian, 'matplotlib')):
            subprocess.run(['apt-get', 'install', '-y', '-qq', '--no-install-recommends',
                            'python3-matplotlib'], check=True, stdout=subprocess.DEVNULL)
        sys.path.append(debian)
        import matplotlib
    matplotlib.use('Agg')
    from matplotlib import pyplot
    figure, axes = pyplot.subplots(figsize=(6, 4), dpi=100)
    sizes = [size for size, _ in rows]
    for index, name in enumerate(names):
        axes.plot(sizes, [seconds[index] for _, seconds in rows], marker='o', label=name)
    axes.set_xlabel('setup program (MB)')
    axes.set_ylabel('seconds, start to exit (median)')
    axes.set_title('End to end under Wine, /SP-')
    axes.grid(True, alpha=0.3)
    axes.legend()
    figure.tight_layout()
    figure.savefig(path)
    print(f'chart: {path}')


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--sizes', help='program sizes in MB (default 1.5,20,100; '
                        'with --e2e 0,1.5,20,100, 0 being the bare 3 KB stand-in)')
    parser.add_argument('--runs', type=int, default=7)
    parser.add_argument('--loader', default=os.path.join(TOP, 'build', 'win32', 'setupldr.exe'))
    parser.add_argument('--e2e', action='store_true', help='end to end under Wine, against the floor')
    parser.add_argument('--kesh-exe', action='store_true',
                        help="kesh.exe's pack and extract under Wine against the native kesh")
    parser.add_argument('--launch', action='store_true',
                        help="Wine's own start of a GUI program from Linux, with and without "
                        'its desktop')
    parser.add_argument('--limit', action='store_true',
                        help='--e2e: also the limit, the floor plus the in-process decoding')
    parser.add_argument('--phases', action='store_true',
                        help="the loader's phase profile (its profile build) under Wine")
    parser.add_argument('--languages', action='store_true',
                        help='kesh inspect and the loader on a million language entries')
    parser.add_argument('--count', type=int, default=1000000,
                        help='--languages: the number of language entries')
    parser.add_argument('--before', action='append',
                        help='--e2e: another loader timed in the same rounds; --languages: '
                        'another kesh (repeatable)')
    parser.add_argument('--prefix', help='--e2e, --launch: a Wine prefix to use (default: a '
                        'private copy)')
    parser.add_argument('--chart', help='--e2e: also draw the times as a PNG chart here '
                        '(installs python3-matplotlib when missing)')
    args = parser.parse_args()
    if args.launch:
        launch_main(args)
        return
    kesh = build_release()
    if args.languages:
        args.runs = 5 if args.runs == 7 else args.runs
        languages_main(args, kesh)
        return
    if args.phases:
        args.sizes = args.sizes or '1.5,20'
        args.runs = 9 if args.runs == 7 else args.runs
        e2e_main(args, kesh)
        return
    if args.kesh_exe:
        args.sizes = args.sizes or '20'
        kesh_exe_main(args, kesh)
        return
    if args.e2e:
        if args.runs == 7:
            args.runs = 9
        args.sizes = args.sizes or '0,1.5,20,100'
        e2e_main(args, kesh)
        return
    args.sizes = args.sizes or '1.5,20,100'
    head = open(args.loader, 'rb').read()
    with tempfile.TemporaryDirectory() as work:
        setup_ini = os.path.join(work, 'setup.ini')
        with open(setup_ini, 'w') as f:
            f.write(BENCH_DESCRIPTION)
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
            kesh_t, xz_t = median(kesh_times), median(xz_times)
            # The ratio of the runs made next to each other: the machine is shared.
            ratio = median(x / k for x, k in zip(xz_times, kesh_times))
            kesh_peak = peak_kib(extract)
            with open(raw, 'rb') as f:
                xz_peak = peak_kib(xz, stdin=f)
            bound = (size + dictionary) // 1024 + 2048
            print(f'{size_mb:>7}M {size / kesh_t / 1e6:>10.1f} {size / xz_t / 1e6:>9.1f} '
                  f'{ratio:>6.2f} {kesh_peak:>8}Ki {xz_peak:>7}Ki '
                  f'{kesh_peak - kesh_base:>8}Ki {bound:>7}Ki')


if __name__ == '__main__':
    main()
