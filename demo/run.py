#!/usr/bin/env python3
"""The demo: packs an installer from the demo setup program with kesh, runs it
under Wine and tells what happened. Without a display the boxes are answered
by the test runner (Yes to the prompt, OK to the rest) and shown here; with
--display they appear on the X display for you to answer."""

import argparse
import json
import os
import shutil
import subprocess
import sys

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WIN32 = os.path.join(TOP, 'build', 'win32')
KESH = os.path.join(TOP, 'build', 'native', 'kesh')
WORK = os.path.join(TOP, 'build', 'demo')
CACHE = os.environ.get('KESH_CACHE', os.path.expanduser('~/.cache/kesh-setup'))


def windows_path(path):
    return 'Z:' + os.path.abspath(path).replace('/', '\\')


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


def run_headless(installer, temp, arguments):
    log = os.path.join(WORK, 'boxes.log')
    job = os.path.join(WORK, 'job.txt')
    command = f'"{windows_path(installer)}"' + ''.join(' ' + a for a in arguments)
    with open(job, 'w') as f:
        f.write(f'log {windows_path(log)}\n')
        f.write('cmdline ' + command.encode('latin-1').hex() + '\n')
        for name in ('TMP', 'TEMP'):
            f.write(f'env {name}=' + windows_path(temp).encode('latin-1').hex() + '\n')
        f.write('answer yes\ndefault ok\ntimeout 60000\n')
    prefix = os.environ.get('KESH_WINEPREFIX', os.path.join(CACHE, 'wineprefix'))
    print(f'\n== Running {command} under Wine (temporary directory {windows_path(temp)})')
    runner = os.path.join(WIN32, 'tests', 'e2e', 'programs', 'runner.exe')
    result = subprocess.run(['wine', runner, windows_path(job)], env=wine_environment(prefix))
    for line in open(log, encoding='ascii'):
        event = json.loads(line)
        if event.get('event') == 'box':
            caption = bytes.fromhex(event['caption']).decode('cp1252')
            text = bytes.fromhex(event['text']).decode('cp1252').replace('\r\n', '\n')
            print(f'\n-- A box appeared: caption "{caption}", buttons {", ".join(event["buttons"])}')
            print('   ' + text.strip().replace('\n', '\n   '))
            print(f'   answered: {event["answer"]}')
    return result.returncode


def run_on_display(installer, arguments):
    prefix = os.path.join(CACHE, 'wineprefix-display')
    env = wine_environment(prefix)
    if not os.path.isdir(prefix):
        print('== Preparing a Wine prefix for the display (once)')
        subprocess.run(['wineboot', '-i'], env=env, check=False)
    print('\n== Running the installer on your display: answer its boxes')
    return subprocess.run(['wine', installer] + arguments, env=env).returncode


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--display', action='store_true', help='show the real boxes on $DISPLAY')
    parser.add_argument('arguments', nargs='*', help='parameters for the installer, e.g. /Lang=Deutsch')
    args = parser.parse_args()
    shutil.rmtree(WORK, ignore_errors=True)
    temp = os.path.join(WORK, 'temp')
    os.makedirs(temp)
    installer = os.path.join(WORK, 'setup.exe')
    pack(installer)
    if args.display:
        if not os.environ.get('DISPLAY'):
            sys.exit('demo: --display needs an X display ($DISPLAY is not set)')
        code = run_on_display(installer, args.arguments)
        print(f'\n== The loader exited with code {code}')
        return
    code = run_headless(installer, temp, args.arguments)
    print(f'\n== The loader exited with code {code} (the setup program\'s own exit code)')
    left = os.listdir(temp)
    print('== Temporary directory afterwards: ' + ('empty, the loader removed what it extracted'
                                                   if not left else 'NOT empty: ' + ', '.join(left)))
    sys.exit(0 if code == 0 and not left else 1)


if __name__ == '__main__':
    main()
