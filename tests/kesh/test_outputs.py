"""kesh's outputs are the files kesh wrote. In a folder that other users may
write to without the sticky bit, another user can rename a file of theirs
over kesh's temporary file; kesh then fails with an error naming the output
and leaves that file as it is, never following or removing it. kesh warns
of such a folder.

The other user is nobody (setpriv); kesh is stopped at a known call by the
preloaded OutputGate library until that user has done the swap, so each
case happens the same way on every run."""

import os
import subprocess
import time
import unittest

from keshtest import LOADER, KESH_TOOL, LOADER_TEXTS, ScratchTestCase, kesh, program_bytes
from harness import Language, pack  # found through keshtest's path

GATE = os.environ.get("KESH_OUTPUT_GATE",
                      os.path.join(os.environ.get("KESH_BUILD_DIR", ""), "tests", "kesh",
                                   "libkesh_output_gate.so"))
NOBODY = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
THEIRS = b"another user's file\n"
OLD_OUTPUT = b"the output before this run\n"

# Run as nobody: puts a file of theirs in FOLDER, or a link to VICTIM, or a
# link to kesh's own file moved to FOLDER/kept, and renames it over TARGET.
SWAP = r"""
import os, sys
folder, target, kind, victim = sys.argv[1:5]
theirs = os.path.join(folder, "theirs")
if kind == "link":
    os.symlink(victim, theirs)
elif kind == "link to kesh's file":
    os.rename(target, os.path.join(folder, "kept"))
    os.symlink(os.path.join(folder, "kept"), theirs)
else:
    with open(theirs, "wb") as f:
        f.write(%r)
os.rename(theirs, target)
""" % THEIRS


def pack_quietly(scratch, **options):
    """An installer with every text the loader shows: kesh pack has nothing
    to warn of but what a test is about."""
    return pack(scratch, languages=[Language(messages=LOADER_TEXTS)], **options)


def warning(out):
    return (b"kesh: %s: warning: the folder %s can be written by other users and has no sticky "
            b"bit: another user could replace the output while it is written\n"
            % (out.encode(), os.path.dirname(out).encode()))


class ReplacedOutputTest(ScratchTestCase):
    def setUp(self):
        super().setUp()
        if not os.path.exists(GATE):
            self.fail("no %s: build the native tree" % GATE)
        os.chmod(self.scratch.root, 0o755)  # nobody must reach the open folder
        self.open_folder = self.path("open")
        os.mkdir(self.open_folder)
        os.chmod(self.open_folder, 0o777)
        self.control = self.path("control")
        os.mkdir(self.control)
        # Root's own file, which a link of theirs must not lead kesh to.
        self.victim = self.write("victim", b"root's file\n")

    def run_swapped(self, args, out, gate_call, kind):
        """Runs kesh, stopped at `gate_call` on its temporary file while
        nobody renames a file or link of theirs over it; returns kesh's
        exit code and stderr."""
        env = dict(os.environ, LD_PRELOAD=GATE, KESH_TEST_GATE_CALL=gate_call,
                   KESH_TEST_GATE_DIR=self.control,
                   ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0")
        process = subprocess.Popen([KESH_TOOL, *args], env=env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            reached = os.path.join(self.control, "reached")
            deadline = time.monotonic() + 120
            while not os.path.exists(reached):
                if process.poll() is not None or time.monotonic() > deadline:
                    self.fail("kesh never reached %s: %r" % (gate_call, process.communicate()))
                time.sleep(0.005)
            with open(reached) as f:
                temporary = f.read()
            self.assertEqual(os.path.dirname(temporary), self.open_folder)
            self.assertTrue(os.path.basename(temporary).startswith(os.path.basename(out) + ".kesh-"))
            swap = subprocess.run(NOBODY + ["python3", "-c", SWAP, self.open_folder, temporary,
                                            kind, self.victim], capture_output=True)
            self.assertEqual(swap.returncode, 0, swap.stderr)
        finally:
            open(os.path.join(self.control, "go"), "w").close()
            _, err = process.communicate(timeout=120)
        return process.returncode, err, temporary

    def assert_theirs(self, path, kind):
        """`path` is the other user's file or link, untouched."""
        status = os.lstat(path)
        self.assertEqual(status.st_uid, 65534)
        if kind == "link":
            self.assertEqual(os.readlink(path), self.victim)
        elif kind == "link to kesh's file":
            self.assertEqual(os.readlink(path), os.path.join(self.open_folder, "kept"))
        else:
            with open(path, "rb") as f:
                self.assertEqual(f.read(), THEIRS)

    def test_a_file_put_in_place_of_the_output_is_refused_and_left_alone(self):
        installer = pack_quietly(self.scratch, stored=True,
                                 program_path=self.write("big.exe", program_bytes(20 << 20)))
        small = pack_quietly(self.scratch, name="small.exe",
                             program_path=self.write("small.exe.in", program_bytes(5000)))
        out = os.path.join(self.open_folder, "out.exe")
        commands = {
            "extract": lambda: ["extract", installer, out],
            "pack": lambda: ["pack", "--loader", LOADER, "--program", self.path("small.exe.in"),
                             "--setup", small + ".ini", "--out", out],
        }
        replaced = b"another process replaced the file being written; "
        cases = [
            # command, gate, what is put there, where their file ends, the error's end
            ("extract", "rename", "file", "out", b"what is now at %s is not kesh's output"),
            ("extract", "rename", "link", "out", b"what is now at %s is not kesh's output"),
            # The link leads to the very file kesh wrote, but another user
            # decides what it leads to: only the name itself counts.
            ("extract", "rename", "link to kesh's file", "out",
             b"what is now at %s is not kesh's output"),
            ("extract", "fchmod", "file", "temporary", b"%s is unchanged"),
            ("pack", "rename", "file", "out", b"what is now at %s is not kesh's output"),
            ("pack", "fchmod", "link", "temporary", b"%s is unchanged"),
        ]
        for command, gate_call, kind, theirs_at, reason in cases:
            with self.subTest(command=command, gate=gate_call, kind=kind):
                for name in os.listdir(self.control):
                    os.unlink(os.path.join(self.control, name))
                for name in os.listdir(self.open_folder):
                    os.unlink(os.path.join(self.open_folder, name))
                with open(out, "wb") as f:
                    f.write(OLD_OUTPUT)
                code, err, temporary = self.run_swapped(commands[command](), out, gate_call, kind)
                self.assertEqual(code, 1, err)
                self.assertEqual(err, warning(out) + b"kesh: %s: cannot create: " % out.encode() +
                                 replaced + reason % out.encode() + b"\n")
                kept = ["kept"] if kind == "link to kesh's file" else []
                if theirs_at == "out":
                    self.assert_theirs(out, kind)
                    self.assertEqual(sorted(os.listdir(self.open_folder)), kept + ["out.exe"])
                else:
                    self.assert_theirs(temporary, kind)
                    with open(out, "rb") as f:
                        self.assertEqual(f.read(), OLD_OUTPUT)
                    self.assertEqual(sorted(os.listdir(self.open_folder)),
                                     sorted(kept + ["out.exe", os.path.basename(temporary)]))
                with open(self.victim, "rb") as f:
                    self.assertEqual(f.read(), b"root's file\n")


class OpenFolderWarningTest(ScratchTestCase):
    def test_only_a_folder_others_may_write_without_the_sticky_bit_is_warned_of(self):
        installer = pack_quietly(self.scratch, program_path=self.write("p.exe", program_bytes(5000)))
        cases = [(0o777, True), (0o770, True), (0o1777, False), (0o755, False), (0o700, False)]
        for mode, warned in cases:
            for command in ("extract", "pack"):
                with self.subTest(mode=oct(mode), command=command):
                    folder = self.path("%s-%o" % (command, mode))
                    os.mkdir(folder)
                    os.chmod(folder, mode)
                    out = os.path.join(folder, "out.exe")
                    if command == "extract":
                        run = kesh("extract", "--quiet", installer, out)
                    else:
                        run = kesh("pack", "--quiet", "--loader", LOADER, "--program",
                                   self.path("p.exe"), "--setup", installer + ".ini", "--out", out)
                    self.assertEqual(run.code, 0, run.err)
                    self.assertEqual(run.err, warning(out) if warned else b"")
                    self.assertTrue(os.path.exists(out))

    def test_werror_makes_the_warning_stop_the_pack(self):
        installer = pack_quietly(self.scratch, program_path=self.write("p.exe", program_bytes(5000)))
        folder = self.path("open")
        os.mkdir(folder)
        os.chmod(folder, 0o777)
        out = os.path.join(folder, "out.exe")
        run = kesh("pack", "--werror", "--loader", LOADER, "--program", self.path("p.exe"),
                   "--setup", installer + ".ini", "--out", out)
        self.assertEqual(run.code, 1)
        self.assertTrue(run.err.startswith(warning(out)), run.err)
        self.assertFalse(os.path.exists(out))


if __name__ == "__main__":
    unittest.main()
