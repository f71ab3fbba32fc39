"""The loader's import table: every DLL that the system loads before the
loader's first instruction is a KnownDLL on every supported Windows, which
the system takes from its own folder whatever lies beside the installer.
What the loader loads later is restricted by its own DLL search path
(test_planting); the common controls are among those, so comctl32 is no
import."""

import unittest

from harness import LOADER, LoaderTestCase, PeImage, import_names, pack

# KnownDLLs on every supported Windows version.
KNOWN_DLLS = {b"kernel32.dll", b"user32.dll", b"gdi32.dll", b"advapi32.dll", b"msvcrt.dll",
              b"shell32.dll", b"ole32.dll"}


class ImportTableTest(LoaderTestCase):
    def test_only_known_dlls_are_imported(self):
        cases = [("the loader", lambda: LOADER), ("a packed installer", lambda: pack(self.workspace))]
        for name, path in cases:
            with self.subTest(name):
                with open(path(), "rb") as f:
                    data = f.read()
                imports = [dll.lower() for dll in import_names(data)]
                self.assertIn(b"kernel32.dll", imports)  # the table was read
                self.assertNotIn(b"comctl32.dll", imports)
                self.assertEqual(sorted(set(imports) - KNOWN_DLLS), [], "imports beyond the KnownDLLs")
                # Wine resolves delay imports through the search path the
                # process started with, past SetDefaultDllDirectories.
                self.assertEqual(PeImage(data).directory(PeImage.DELAY_IMPORT), (0, 0),
                                 "delay imports")


if __name__ == "__main__":
    unittest.main()
