"""The installation as a setup author gets it: cmake --install into a
temporary prefix, then packing and inspecting with the installed kesh
alone (the loader found beside it, also once the prefix has moved), the
manual page, and the error that names the place looked in when the loader
is missing."""

import os
import shutil
import subprocess
import unittest

from keshtest import ROOT, ScratchTestCase, kesh, pack_with_installed_loader, project_version

BUILD = os.environ.get("KESH_BUILD_DIR", os.path.join(ROOT, "build", "native"))


class InstallTest(ScratchTestCase):
    def install(self, prefix):
        done = subprocess.run(["cmake", "--install", BUILD, "--prefix", prefix],
                              capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)

    def test_the_installed_tool_packs_with_the_installed_loader(self):
        prefix = self.path("prefix")
        self.install(prefix)
        tool = os.path.join(prefix, "bin", "kesh")
        for relative in ("bin/kesh", "share/kesh-setup/setupldr.exe",
                         "share/kesh-setup/keshrun.exe", "share/man/man1/kesh.1",
                         "share/doc/kesh-setup/README.md",
                         "share/doc/kesh-setup/kesh.md",
                         "share/doc/kesh-setup/examples/setup.ini",
                         "share/doc/kesh-setup/examples/english.txt",
                         "share/doc/kesh-setup/examples/german.txt",
                         "share/doc/kesh-setup/examples/languages.ini",
                         "share/doc/kesh-setup/examples/languages/japanese.txt"):
            self.assertTrue(os.path.isfile(os.path.join(prefix, relative)), relative)
        self.assertTrue(os.access(tool, os.X_OK))
        pack_with_installed_loader(self, tool, prefix)

        # A moved prefix finds its own loader.
        moved = self.path("elsewhere")
        os.rename(prefix, moved)
        tool = os.path.join(moved, "bin", "kesh")
        pack_with_installed_loader(self, tool, moved)
        help_text = kesh("pack", "--help", tool=tool).out.decode()
        self.assertIn("Without --loader: %s/share/kesh-setup/setupldr.exe\n" % moved, help_text)

        os.remove(os.path.join(moved, "share", "kesh-setup", "setupldr.exe"))
        run = kesh("pack", "--program", self.path("program.exe"), "--setup", self.path("none.ini"),
                   "--out", self.path("other.exe"), tool=tool)
        self.assertEqual(run.code, 1)
        self.assertEqual(run.err.decode(), "kesh: no --loader given, and no loader is installed at "
                                           "%s/share/kesh-setup/setupldr.exe\n" % moved)
        self.assertFalse(os.path.exists(self.path("other.exe")))

        # kesh run finds its Windows half beside the loader, before it looks
        # for Wine (here on no PATH at all).
        installer = self.write("setup.exe", b"MZ")
        run = kesh("run", installer, tool=tool, env=dict(os.environ, PATH=""))
        self.assertEqual(run.code, 1)
        self.assertTrue(run.err.decode().startswith("kesh: run needs Wine"), run.err)
        os.remove(os.path.join(moved, "share", "kesh-setup", "keshrun.exe"))
        run = kesh("run", installer, tool=tool, env=dict(os.environ, PATH=""))
        self.assertEqual(run.err.decode(), "kesh: no keshrun.exe at %s/share/kesh-setup/keshrun.exe "
                                           "(it is installed beside the loader)\n" % moved)

    def test_the_manual_page_renders_cleanly_for_this_version(self):
        page = os.path.join(ROOT, "tools", "kesh", "kesh.1")
        if shutil.which("groff") is None:
            self.fail("groff is not installed (scripts/bootstrap installs groff-base)")
        done = subprocess.run(["groff", "-man", "-Tutf8", "-ww", "-P-cbou", page],
                              capture_output=True, env=dict(os.environ, LC_ALL="C.UTF-8"))
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stderr, b"", "groff warnings")
        text = done.stdout.decode()
        for heading in ("NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "FILES"):
            self.assertIn("\n%s\n" % heading, text)
        with open(page) as f:
            title = next(line for line in f if line.startswith(".TH "))
        self.assertIn('"kesh %s"' % project_version(), title)
        self.assertEqual(kesh("--version").out.decode(), "kesh %s\n" % project_version())


if __name__ == "__main__":
    unittest.main()
