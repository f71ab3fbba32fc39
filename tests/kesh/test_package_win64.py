"""The Windows release as an author on Windows gets it: scripts/package-win64
run twice, at other times, in another time zone and under another umask,
gives the same bytes; the archive holds exactly the files listed below, in
that order, each as built, with one fixed time; and kesh.exe unzipped
anywhere finds the loader and keshrun.exe beside itself: it packs the
shipped example without --loader, inspects it and tries it with kesh run,
as the README's CI job for a Windows runner does."""

import json
import os
import subprocess
import tempfile
import time
import unittest
import zipfile

from keshtest import LOADER, ROOT, ScratchTestCase, project_version, read_file
import harness

WIN64 = os.environ.get("KESH_WIN64_BUILD", os.path.join(ROOT, "build", "win64"))
WIN32 = os.path.dirname(LOADER)
FOLDER = "kesh-setup-%s-win64/" % project_version()
# Every entry of the archive, in its order, with what it must equal.
CONTENTS = [("kesh.exe", os.path.join(WIN64, "kesh.exe")), ("setupldr.exe", LOADER),
            ("keshrun.exe", os.path.join(WIN32, "keshrun.exe")), ("README.md", "README.md"),
            ("kesh.md", "tools/kesh/README.md"), ("copyright.txt", "packaging/copyright")] + [
    ("examples/" + name, "examples/" + name)
    for name in ("setup.ini", "english.txt", "german.txt", "languages.ini")] + [
    ("examples/languages/" + name, "examples/languages/" + name)
    for name in sorted(os.listdir(os.path.join(ROOT, "examples", "languages")))]


def changelog_time():
    done = subprocess.run(["dpkg-parsechangelog", "-l", os.path.join(ROOT, "packaging", "changelog"),
                           "-STimestamp"], capture_output=True, text=True, check=True)
    return time.gmtime(int(done.stdout))[:6]


def build_archive(out, umask, zone):
    previous = os.umask(umask)
    try:
        done = subprocess.run([os.path.join(ROOT, "scripts", "package-win64"), "--no-build",
                               "--out", out], capture_output=True, text=True,
                              env=dict(os.environ, TZ=zone), cwd=ROOT)
    finally:
        os.umask(previous)
    if done.returncode != 0:
        raise AssertionError("scripts/package-win64 failed: %s%s" % (done.stdout, done.stderr))
    return done.stdout.strip()


class WindowsArchiveTest(ScratchTestCase):
    def test_the_archive_is_reproducible_and_holds_the_files_as_built(self):
        first = build_archive(self.path("one"), 0o022, "UTC")
        time.sleep(1.1)  # a clock that went into the archive would now show
        second = build_archive(self.path("two"), 0o077, "Asia/Tokyo")
        self.assertEqual(os.path.basename(first), "kesh-setup-%s-win64.zip" % project_version())
        self.assertEqual(read_file(first), read_file(second))
        with zipfile.ZipFile(first) as archive:
            entries = archive.infolist()
            self.assertEqual([e.filename for e in entries], [FOLDER + n for n, _ in CONTENTS])
            for entry, (name, source) in zip(entries, CONTENTS):
                with self.subTest(name):
                    self.assertEqual(archive.read(entry), read_file(os.path.join(ROOT, source)))
                    self.assertEqual(entry.date_time, changelog_time())
                    self.assertEqual(entry.external_attr >> 16,
                                     0o100755 if name.endswith(".exe") else 0o100644)


@unittest.skipUnless(os.path.exists(os.path.join(WIN64, "kesh.exe")), "no win64 tree")
class UnzippedKeshExeTest(ScratchTestCase):
    def test_the_unzipped_kesh_exe_packs_inspects_and_runs_the_example(self):
        archive = build_archive(self.path("package"), 0o022, "UTC")
        unpacked = self.path("Program Files")
        with zipfile.ZipFile(archive) as zip_file:
            zip_file.extractall(unpacked)
        home = os.path.join(unpacked, FOLDER)
        kesh_exe = [os.path.join(ROOT, "scripts", "wine-run64"), os.path.join(home, "kesh.exe")]
        program = os.path.join(WIN32, "tests", "e2e", "programs", "standin.exe")
        installer = self.path("setup.exe")

        def run(*args):
            return subprocess.run(kesh_exe + list(args), capture_output=True,
                                  stdin=subprocess.DEVNULL, cwd=self.scratch.root, timeout=300)

        done = run("pack", "--program", program, "--setup",
                   os.path.join(home, "examples", "setup.ini"), "--out", installer)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(read_file(installer)[:1024], read_file(LOADER)[:1024],
                         "packed with the loader beside kesh.exe")
        done = run("inspect", installer)
        self.assertEqual(done.returncode, 0, done.stderr)
        done = run("run", "--expect-exit", "0", "--json", installer)
        self.assertEqual(done.returncode, 0, done.stderr)
        report = json.loads(done.stdout)
        self.assertEqual([box["answer"] for box in report["boxes"]], ["yes"])
        self.assertEqual(report["exit_code"], 0)
        self.assertEqual(report["left_behind"], [])
        self.assertIn(harness.windows_path(installer), report["setup_program"]["command_line"])


if __name__ == "__main__":
    unittest.main()
