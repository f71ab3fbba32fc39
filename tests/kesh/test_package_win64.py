"""The Windows release as an author on Windows gets it: scripts/package-win64
run twice, at other times, in another time zone and under another umask,
gives the same bytes; the archive holds exactly the files listed below, in
that order, each as built, with one fixed time; and kesh.exe unzipped
anywhere finds the loader and keshrun.exe beside itself: it packs the
shipped example without --loader, inspects it and tries it with kesh run,
as the README's CI job for a Windows runner does."""

import json
import os
import shutil
import subprocess
import sys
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


def readme_windows_job():
    """The steps of the README's CI job for a Windows runner, in order, each
    a dict of its keys ("uses", "shell", "run": a "|" script dedented), the
    job's default shell filled in."""
    with open(os.path.join(ROOT, "README.md")) as f:
        text = f.read()
    start = text.index("```yaml\n", text.index("A CI job for a Windows runner")) + len("```yaml\n")
    default, steps, block = None, [], None
    for line in text[start:text.index("```", start)].splitlines():
        indent, stripped = len(line) - len(line.lstrip()), line.strip()
        if block and (indent >= 8 or not stripped):
            steps[-1][block] += line[8:] + "\n"
            continue
        block = None
        if not stripped or stripped.startswith("#"):
            continue
        if stripped.startswith("- "):
            steps.append({})
            stripped = stripped[2:]
        elif not (steps and indent == 6):
            if stripped.startswith("shell:"):
                default = stripped.split(":", 1)[1].strip()
            continue
        key, value = (part.strip() for part in stripped.split(":", 1))
        if value == "|":
            block, value = key, ""
        steps[-1][key] = value
    for step in steps:
        if "run" in step:
            step.setdefault("shell", default)
    return steps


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


class UnzippedKeshExeTest(ScratchTestCase):
    def setUp(self):
        super().setUp()
        # This test needs kesh.exe; scripts/test leaves it out when the win64
        # tree failed to build, so a missing tree here is a fault, not a skip.
        if not os.path.exists(os.path.join(WIN64, "kesh.exe")):
            self.fail("%s has no kesh.exe: build the win64 tree first" % WIN64)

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


    def test_the_readmes_windows_ci_job_runs_as_written(self):
        # As far as Wine allows: the runner's actions are not run, and Wine
        # has no tar, so the zip is unpacked here where the job unpacks it;
        # every other step runs as the README gives it, in Wine's cmd or in
        # Python.
        checkout = self.path("checkout")
        runner_temp = self.path("runner temp")
        for folder in ("build", "installer"):
            os.makedirs(os.path.join(checkout, folder))
        os.makedirs(runner_temp)
        shutil.copy(os.path.join(WIN32, "tests", "e2e", "programs", "standin.exe"),
                    os.path.join(checkout, "build", "mysetup.exe"))
        for name in ("setup.ini", "english.txt", "german.txt"):
            shutil.copy(os.path.join(ROOT, "examples", name), os.path.join(checkout, "installer", name))
        archive = build_archive(checkout, 0o022, "UTC")
        steps = readme_windows_job()
        self.assertEqual([step.get("uses") for step in steps if "run" not in step],
                         ["actions/checkout@v4", "actions/upload-artifact@v4"])
        scripts = [step for step in steps if "run" in step]
        self.assertEqual([step["shell"] for step in scripts], ["cmd", "cmd", "python"])
        self.assertEqual(scripts[0]["run"],
                         'tar -xf %s -C "%%RUNNER_TEMP%%"' % os.path.basename(archive))
        with zipfile.ZipFile(archive) as zip_file:
            zip_file.extractall(runner_temp)
        batch = self.path("step.cmd")
        with open(batch, "wb") as f:
            f.write(scripts[1]["run"].replace("\n", "\r\n").encode("ascii"))
        done = subprocess.run([os.path.join(ROOT, "scripts", "wine-run64"), "cmd", "/d", "/c",
                               harness.windows_path(batch)],
                              capture_output=True, stdin=subprocess.DEVNULL, cwd=checkout, timeout=300,
                              env=dict(os.environ, RUNNER_TEMP=harness.windows_path(runner_temp)))
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertEqual(json.loads(read_file(os.path.join(checkout, "run.json")))["exit_code"], 0)
        done = subprocess.run([sys.executable, "-c", scripts[2]["run"]], capture_output=True,
                              cwd=checkout, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)

if __name__ == "__main__":
    unittest.main()
