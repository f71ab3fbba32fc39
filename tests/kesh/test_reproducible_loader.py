"""The loader builds to the same bytes from the same source in any build
folder: the win32 preset is configured into two temporary folders of
different names and lengths, only setupldr is built in each, and the two
executables (and windres's resource objects) must be identical, with no
link time in the PE header and none in the resource directory."""

import os
import shutil
import struct
import subprocess
import tempfile
import time
import unittest

from keshtest import ROOT
from formats import PeImage  # noqa: E402 (keshtest puts it on the path)

JOBS = str(min(4, os.cpu_count() or 1))


def build_loader(folder):
    for command in (["cmake", "-S", ROOT, "--preset", "win32", "-B", folder],
                    ["cmake", "--build", folder, "--target", "setupldr", "-j", JOBS]):
        done = subprocess.run(command, capture_output=True, text=True)
        if done.returncode != 0:
            raise AssertionError("%s failed:\n%s%s" % (" ".join(command), done.stdout, done.stderr))
    with open(os.path.join(folder, "setupldr.exe"), "rb") as f:
        executable = f.read()
    with open(os.path.join(folder, "CMakeFiles", "setupldr.dir", "resources",
                           "setupldr.rc.res"), "rb") as f:
        resources = f.read()
    return executable, resources


def time_stamps(image):
    """The COFF header's TimeDateStamp and the root resource directory's."""
    pe = PeImage(image)
    root = pe.offset(pe.directory(PeImage.RESOURCE)[0])
    return pe.time_stamp, struct.unpack_from("<I", image, root + 4)[0]


class ReproducibleLoaderTest(unittest.TestCase):
    def test_two_build_folders_give_the_same_loader(self):
        top = tempfile.mkdtemp(prefix="kesh-repro-")
        self.addCleanup(shutil.rmtree, top, ignore_errors=True)
        first = build_loader(os.path.join(top, "a"))
        time.sleep(1.1)  # a clock that went into the build would now show
        second = build_loader(os.path.join(top, "a-much-longer-build-folder-name", "win32"))
        self.assertEqual(first[1], second[1], "windres's output differs")
        self.assertEqual(first[0], second[0], "setupldr.exe differs")
        self.assertEqual(time_stamps(first[0]), (0, 0))
        self.assertNotIn(top.encode(), first[0])
        self.assertNotIn(ROOT.encode(), first[0])


if __name__ == "__main__":
    unittest.main()
