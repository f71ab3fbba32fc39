#!/usr/bin/env python3
"""The demo: packs an installer from the demo setup program with kesh, runs it
under Wine and tells what happened. Without a display, `kesh run` answers the
boxes (Yes to the prompt, OK to the rest) and reports them; with --display
they appear on the X display for you to answer."""

import argparse
import os
import shutil
import subprocess
import sys

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WIN32 = os.path.join(TOP, 'build', 'win32')
KESH = os.path.join(TOP, 'build', 'native', 'kesh')
WORK = os.path.join(TOP, 'build', 'demo')
CACHE = os.environ.get('KESH_CACHE', os.path.expanduser('~/.cache/kesh-setup'))


def wine_environment(prefix):
    env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG='-all')
    return env


def pack(installer):
    print('== Packing the demo installer with kesh')
    subprocess.run([KESH, 'pack', '--loader', os.path.join(WIN32, 'setupldr.exe'),
                    '--program', os.path.join(WIN32, 'DemoSetup.exe'),
                    '--setup', os.path.join(TOP, 'examples', 'setup.ini'),
                    '--out', installer], check=True)
    subprocess.run([KESH, 'inspect', installer], check=True)


def run_headless(installer, arguments):
    """kesh run in the bootstrap's 32-bit test prefix; its report says what
    a user saw, what the setup program received and what was left."""
    prefix = os.environ.get('KESH_WINEPREFIX', os.path.join(CACHE, 'wineprefix'))
    print(f'\n== kesh run {installer} under Wine (prefix {prefix})')
    command = [KESH, 'run', '--arch', 'win32', '--prefix', prefix, '--expect-exit', '0', installer]
    if arguments:
        command += ['--'] + arguments
    return subprocess.run(command).returncode


def run_on_display(installer, arguments):
    prefix = os.path.join(CACHE, 'wineprefix-display')
    env = wine_environment(prefix)
    if not os.path.isdir(prefix):
        print('== Preparing a Wine prefix for the display (once)')
        subprocess.run(['wineboot', '-i'], env=env, check=False)
    print('\n== Running the installer on your display: answer its boxes')
    return subprocess.run(['wine', installer] + arguments, env=env).returncode


def main():
    # Each line as it is printed, also into a file or a CI log, so that it
    # comes before the output of the programs it introduces.
    sys.stdout.reconfigure(line_buffering=True)
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--display', action='store_true', help='show the real boxes on $DISPLAY')
    parser.add_argument('arguments', nargs='*', help='parameters for the installer, e.g. /Lang=Deutsch')
    args = parser.parse_args()
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    installer = os.path.join(WORK, 'setup.exe')
    pack(installer)
    if args.display:
        if not os.environ.get('DISPLAY'):
            sys.exit('demo: --display needs an X display ($DISPLAY is not set)')
        code = run_on_display(installer, args.arguments)
        print(f'\n== The loader exited with code {code}')
        return
    sys.exit(run_headless(installer, args.arguments))


if __name__ == '__main__':
    main()
