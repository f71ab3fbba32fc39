"""The README's CI job for Debian 12, run as written: its variables and its
script, in one shell that stops at the first failing line as a CI runner's
does, in a fresh Debian 12 system (a copy of the one the bootstrap made)
as root, with the package built here as the job's kesh-setup_*.deb and the
demo setup program, which shows a box of its own, as build/mysetup.exe.
The job passes and leaves the artifacts it names. The Debian 12 system is
made once with debootstrap and kept in the cache."""

import glob
import os
import re
import subprocess
import unittest

from keshtest import ROOT, ScratchTestCase, read_file

CACHE = os.environ.get("KESH_CACHE", os.path.join(os.path.expanduser("~"), ".cache", "kesh-setup"))
# A minimal Debian 12, made with debootstrap on the first run, copied for
# each run.
BASE = os.path.join(CACHE, "debian12")
WIN32 = os.environ.get("KESH_WIN32_BUILD", os.path.join(ROOT, "build", "win32"))
PACKAGES = os.path.join(ROOT, "build", "package")
HELPER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "ci_job_chroot.sh")
JOB_LIMIT_SECONDS = 1200


def readme_job(text):
    """(variables, script lines, artifact paths) of the README's job for a
    Debian 12 image: the YAML the README shows, read as far as it goes."""
    match = re.search(r"```yaml\n(installer:\n  image: debian:12\n.*?)```", text, re.S)
    if not match:
        raise AssertionError("the README has no GitLab job with image debian:12")
    variables, script, artifacts = {}, [], []
    section = None
    lines = match.group(1).splitlines()
    index = 0
    while index < len(lines):
        line = lines[index]
        index += 1
        if re.match(r"^  \w+:", line):
            section = line.strip().split(":")[0]
            continue
        if section == "variables" and re.match(r"^    \w+: ", line):
            name, value = line.strip().split(": ", 1)
            variables[name] = value.split(" #")[0].strip()
        elif section == "script" and line.startswith("    - |"):
            block = []
            while index < len(lines) and (lines[index].startswith("      ") or not lines[index].strip()):
                block.append(lines[index][6:])
                index += 1
            script.append("\n".join(block))
        elif section == "script" and line.startswith("    - "):
            script.append(line[6:])
        elif section == "artifacts":
            listed = re.match(r"^    paths: \[(.*)\]", line)
            if listed:
                artifacts = [p.strip() for p in listed.group(1).split(",")]
    return variables, script, artifacts


class ReadmeJobTest(unittest.TestCase):
    def test_the_job_is_read_whole(self):
        variables, script, artifacts = readme_job(read_file(os.path.join(ROOT, "README.md")).decode())
        self.assertEqual(variables.get("DEBIAN_FRONTEND"), "noninteractive")
        self.assertTrue(script[0].startswith("dpkg --add-architecture i386"), script)
        self.assertTrue(any(line.startswith("kesh pack ") for line in script), script)
        self.assertIn('json.load(open("run.json"))', script[-1])
        self.assertEqual(artifacts, ["run.json", "run-de.json", "shots/"])


class CiJobTest(ScratchTestCase):
    def test_the_readme_job_passes_in_a_fresh_debian_12(self):
        debs = glob.glob(os.path.join(PACKAGES, "kesh-setup_*.deb"))
        if len(debs) != 1:
            raise AssertionError("not one package in %s (%r): run scripts/package" % (PACKAGES, debs))
        program = os.path.join(WIN32, "DemoSetup.exe")
        if not os.path.isfile(program):
            raise AssertionError("no %s: build the win32 tree" % program)
        variables, script, artifacts = readme_job(read_file(os.path.join(ROOT, "README.md")).decode())
        job = self.write("job.sh", ("".join("export %s=%s\n" % item for item in variables.items()) +
                                    "\n".join(script) + "\n").encode())
        out = self.path("job")
        command = [HELPER, BASE, self.path("system"), job, out,
                   "%s=%s" % (os.path.basename(debs[0]), debs[0]), "build/mysetup.exe=" + program]
        if os.geteuid() != 0:
            command = ["sudo", "-n"] + command  # a chroot needs root
        done = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=JOB_LIMIT_SECONDS)
        log = done.stdout.decode(errors="replace")
        self.assertEqual(done.returncode, 0, log[-6000:])
        for path in artifacts:
            with self.subTest(artifact=path):
                self.assertTrue(os.path.exists(os.path.join(out, path)), log[-3000:])
        self.assertTrue(os.path.isfile(os.path.join(out, "shots", "setup-de-DE-1.png")))
        # The frontend is set: no debconf question, no fallback from a terminal it looked for.
        self.assertNotIn("Term::ReadLine", log)
        self.assertNotIn("debconf: unable to initialize frontend", log)


if __name__ == "__main__":
    unittest.main()
