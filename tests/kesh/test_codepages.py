"""kesh's two halves of the code-page tables side by side: glibc's iconv on
Linux and Windows' own conversions in kesh.exe (under Wine), over every
single byte and, after each byte that is no character alone, every byte
pair, of every Windows ANSI code page and every code page of the starter
languages. Where they differ, users get what Windows shows them."""

import os
import re
import subprocess
import unittest

from keshtest import ROOT

NATIVE = os.path.join(os.environ.get("KESH_BUILD_DIR", os.path.join(ROOT, "build", "native")),
                      "tests", "kesh", "programs", "codepage_table")
WIN64 = os.path.join(os.environ.get("KESH_WIN64_BUILD", os.path.join(ROOT, "build", "win64")),
                     "tests", "kesh", "programs", "codepage_table.exe")
WINDOWS_ANSI = [874, 932, 936, 949, 950] + list(range(1250, 1259))


def starter_code_pages():
    with open(os.path.join(ROOT, "examples", "languages.ini"), encoding="utf-8") as f:
        return {int(n) for n in re.findall(r"^CodePage=(\d+)$", f.read(), re.M)} - {0}


def table(command, code_pages):
    """(code page, bytes) -> (text, bytes written back) as one half sees it."""
    done = subprocess.run(command + [str(c) for c in code_pages], capture_output=True,
                          stdin=subprocess.DEVNULL, timeout=600)
    if done.returncode != 0:
        raise AssertionError("%s failed: %s" % (command[-1], done.stderr.decode(errors="replace")))
    entries = {}
    for line in done.stdout.decode().splitlines():
        code_page, sequence, text, back = line.split(" ")
        entries[(int(code_page), sequence)] = (text, back)
    return entries


def shown(entry):
    text, back = entry
    if text == "-":
        return "no character"
    characters = " ".join("U+%04X" % ord(c) for c in bytes.fromhex(text).decode("utf-8"))
    return characters + (", written back as 0x" + back if back != "-" else ", no way back")


class CodePageTablesTest(unittest.TestCase):
    def test_both_halves_read_and_write_every_byte_alike(self):
        code_pages = sorted(set(WINDOWS_ANSI) | starter_code_pages())
        linux = table([NATIVE], code_pages)
        windows = table([os.path.join(ROOT, "scripts", "wine-run64"), WIN64], code_pages)
        for code_page in code_pages:
            with self.subTest(code_page=code_page):
                keys = sorted(k for k in set(linux) | set(windows) if k[0] == code_page)
                self.assertGreaterEqual(len(keys), 256)
                differences = ["0x%s: Linux %s, Windows %s" % (
                    sequence, shown(linux[(c, sequence)]) if (c, sequence) in linux else "(a pair)",
                    shown(windows[(c, sequence)]) if (c, sequence) in windows else "(a pair)")
                    for c, sequence in keys if linux.get((c, sequence)) != windows.get((c, sequence))]
                self.assertEqual(differences, [], "code page %d: %d byte sequences differ, first %s"
                                 % (code_page, len(differences), "; ".join(differences[:12])))


if __name__ == "__main__":
    unittest.main()
