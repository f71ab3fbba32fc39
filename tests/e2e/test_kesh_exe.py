"""kesh.exe, the Windows kesh, against kesh on Linux: the same inputs give
the same installer, byte for byte, and an installer that kesh.exe packed
runs as a user sees it; kesh.exe refuses kesh review, which needs Wine.
kesh.exe runs in the 64-bit prefix, so this suite runs there only."""

import os
import subprocess
import unittest

from harness import (KESH_TOOL, LOADER, ROOT, WINEARCH, LoaderTestCase, program, read_table,
                     windows_path)
from language_fixtures import YES_NO
from test_starter_languages import prompt_name, starter_texts

KESH_EXE = os.environ.get("KESH_WIN64_TOOL", os.path.join(ROOT, "tests", "kesh", "wine-kesh"))
EXAMPLES = os.path.join(ROOT, "examples")


@unittest.skipUnless(WINEARCH == "win64", "kesh.exe runs in the 64-bit prefix")
class KeshExeTest(LoaderTestCase):
    def pack_with(self, tool, out, *options):
        done = subprocess.run([tool, "pack", "--werror", "-q", "--loader", LOADER,
                               "--program", program("standin"), "--out", out, *options],
                              capture_output=True, stdin=subprocess.DEVNULL)
        self.assertEqual((done.returncode, done.stderr), (0, b""), tool)
        with open(out, "rb") as f:
            return f.read()

    def test_the_same_inputs_give_the_same_installer_on_both_systems(self):
        files = self.workspace.path("files.bin")
        with open(files, "wb") as f:
            f.write(bytes(range(256)) * 300)
        languages = ["--setup", os.path.join(EXAMPLES, "languages.ini")]
        cases = [("the sixteen languages", languages),
                 ("with files data", languages + ["--files", files]),
                 ("stored, other LZMA settings", languages + ["--stored", "--files", files]),
                 ("one language, a small dictionary",
                  ["--setup", os.path.join(EXAMPLES, "setup.ini"), "--lzma", "lc=1,lp=2,dict=65536"])]
        for number, (name, options) in enumerate(cases):
            with self.subTest(name):
                linux = self.pack_with(KESH_TOOL, self.workspace.path("linux%d.exe" % number), *options)
                windows = self.pack_with(KESH_EXE, self.workspace.path("windows%d.exe" % number),
                                         *options)
                self.assertEqual(len(windows), len(linux))
                self.assertTrue(windows == linux, "kesh.exe wrote other bytes than kesh")

    def test_an_installer_packed_by_kesh_exe_runs(self):
        installer = self.workspace.path("setup.exe")
        self.pack_with(KESH_EXE, installer, "--setup", os.path.join(EXAMPLES, "languages.ini"))
        result = self.workspace.run_loader(installer, b"/LOG", answers=["yes"])
        self.assert_finished(result)
        english = starter_texts("english.txt")
        self.assert_boxes(result, [(english[148].encode("cp1252"),
                                    english[152].replace("%1", prompt_name()).encode("cp1252"),
                                    YES_NO)])
        self.assertEqual(result.exit_code, 0)
        start = result.standin_start()
        self.assertIsNotNone(start, "the setup program did not run")
        table = read_table(installer)
        self.assertTrue(bytes.fromhex(start["cmdline"]).endswith(
            b' /SL4 $%X "%s" %d %d /LOG' % (start["window"], windows_path(installer).encode(),
                                            table.SetupDataOffset, table.FilesOffset)),
            start["cmdline"])
        self.assert_clean(result)

    def test_kesh_exe_refuses_review_and_makes_nothing(self):
        installer = self.workspace.path("setup.exe")
        self.pack_with(KESH_EXE, installer, "--setup", os.path.join(EXAMPLES, "languages.ini"))
        out = self.workspace.path("review")
        done = subprocess.run([KESH_EXE, "review", installer, "--out", out], capture_output=True,
                              stdin=subprocess.DEVNULL)
        self.assertEqual(done.returncode, 1)
        self.assertEqual(done.stderr.decode().replace("\r\n", "\n"),
                         "kesh: review runs installers under Wine, each language under its own "
                         "locale, and pictures their boxes on a private X display; kesh.exe runs "
                         "them natively: use the Linux kesh\n")
        self.assertFalse(os.path.exists(out))


if __name__ == "__main__":
    unittest.main()
