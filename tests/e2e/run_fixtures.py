"""Shared pieces of the run and restart tests: a warmed-up Wine server, runs
of the stand-in with a script, the exact command line the stand-in should
receive, and runs beside the restart observer through restartcheck."""

import os
import random
import re
import subprocess
import zlib

import harness
from harness import LoaderTestCase, program, windows_path

PROMPT = (b"Setup", b"This will install My Program. Do you wish to continue?", ("yes", "no"))
BASE32 = "[0-9A-V]{5}"


def file_crc(path):
    with open(path, "rb") as f:
        return zlib.crc32(f.read())


def padded_standin(workspace, megabytes):
    """The stand-in with `megabytes` MB appended (a PE still runs with data
    behind it): a repeated random block, so that it packs in a moment but
    holds every byte value, the call opcodes E8 and E9 among them."""
    with open(program("standin"), "rb") as f:
        data = f.read()
    block = random.Random(megabytes).randbytes(1 << 20)
    path = workspace.path("padded%d.exe" % megabytes)
    with open(path, "wb") as f:
        f.write(data + block * megabytes)
    return path


def text_program(workspace):
    path = workspace.path("readme.txt")
    with open(path, "wb") as f:
        f.write(b"This is a text file, not a program.\r\n" * 40)
    return path


def expected_command_line(result, installer, tail, program_argument=None,
                          installer_argument=None, files_offset=None):
    """The line the loader must give the setup program, built from the
    stand-in's own path and window and from how pack() laid the installer
    out, not from its table. The program and installer paths as the line
    should spell them may be given (bytes in the ANSI code page), where they
    differ from the stand-in's own ANSI path and from the installer's ASCII
    path; so may a FilesOffset that a test wrote into the table."""
    start = result.standin_start()
    packed_files_offset, setup_data_offset = harness.packed_offsets()
    if files_offset is None:
        files_offset = packed_files_offset
    signed = lambda value: value - (1 << 32) if value >= 1 << 31 else value
    if program_argument is None:
        program_argument = bytes.fromhex(start["path"])
    if installer_argument is None:
        installer_argument = windows_path(installer).encode()
    return (b'"' + program_argument + b'" /SL4 $' + b"%X" % start["window"] +
            b' "' + installer_argument + b'" ' +
            b"%d %d " % (signed(setup_data_offset), signed(files_offset)) + tail)


class RunTestCase(LoaderTestCase):
    @classmethod
    def setUpClass(cls):
        harness.start_wineserver()

    def run_script(self, installer, script, args=b"/SP-", **options):
        env = dict(options.pop("env", {}), KESH_STANDIN_SCRIPT=script)
        return self.workspace.run_loader(installer, args, env=env, **options)

    def assert_program_path(self, result):
        """The stand-in ran from ke-?????.tmp\\ke-?????.tmp under TMP."""
        path = bytes.fromhex(result.standin_start()["path"]).decode("latin-1")
        tmp = re.escape(windows_path(self.workspace.tmp))
        self.assertRegex(path, r"^%s\\ke-%s\.tmp\\ke-%s\.tmp$" % (tmp, BASE32, BASE32))

    def run_beside_observer(self, installer, script, args=b"/SP-", without_privilege=False,
                            lifetime_ms=20000, **options):
        """Runs the loader through restartcheck, with the observer watching
        TMP; returns the run, restartcheck's log and the observer's log."""
        self._observed_runs = getattr(self, "_observed_runs", 0) + 1
        log = self.workspace.path("restartcheck%d.jsonl" % self._observed_runs)
        observer_log = log.replace(".jsonl", ".observer.jsonl")
        command = b'"%s" "%s" --observer "%s" "%s" %d' % (
            windows_path(program("restartcheck")).encode(), windows_path(log).encode(),
            windows_path(observer_log).encode(), windows_path(self.workspace.tmp).encode(),
            lifetime_ms)
        if without_privilege:
            command += b" --no-shutdown-privilege"
        command += b' -- "' + windows_path(installer).encode() + b'"'
        if args:
            command += b" " + args
        env = dict(options.pop("env", {}), KESH_STANDIN_SCRIPT=script)
        result = self.workspace.run(command, env=env, **options)
        launch = harness.read_json_lines(log)
        self.assertEqual([e for e in launch if e["event"] == "error"], [], "restartcheck failed")
        return result, launch, harness.read_json_lines(observer_log)
