"""The starter translations as users see them: one installer packed with
kesh from examples/languages.ini, run with "/Lang=" for a Cyrillic, a
Hebrew, a Vietnamese and a Japanese entry under a system of that code page;
the prompt and the error box, read back and decoded from the box's code
page, say exactly what the UTF-8 starter file says (code page 1258 writes
a letter with a tone mark as its base and a combining mark: the same text
once composed)."""

import os
import re
import subprocess
import unicodedata
import unittest

from harness import KESH_TOOL, ROOT, LoaderTestCase, patch_table, program, read_table
from language_fixtures import JA_JP, OK, YES_NO

EXAMPLES = os.path.join(ROOT, "examples")
RU_RU = "ru_RU.UTF-8"  # 0x0419, code page 1251
HE_IL = "he_IL.UTF-8"  # 0x040D, code page 1255
VI_VN = "vi_VN.UTF-8"  # 0x042A, code page 1258


def starter_texts(name):
    """id -> text of a starter messages file, its escapes undone."""
    texts = {}
    with open(os.path.join(EXAMPLES, "languages", name), encoding="utf-8") as f:
        for line in f:
            match = re.match(r"(\d+)=(.*)$", line.rstrip("\n"))
            if match:
                texts[int(match.group(1))] = re.sub(
                    r"\\(.)", lambda m: {"n": "\n", "t": "\t", "\\": "\\"}[m.group(1)], match.group(2))
    return texts


def prompt_name():
    with open(os.path.join(EXAMPLES, "languages.ini"), encoding="utf-8") as f:
        return re.search(r"^PromptName=(.*)$", f.read(), re.M).group(1)


class StarterLanguagesTest(LoaderTestCase):
    def setUp(self):
        super().setUp()
        self.installer = self.workspace.path("starter.exe")
        done = subprocess.run([KESH_TOOL, "pack", "--werror", "-q", "--program", program("standin"),
                               "--setup", os.path.join(EXAMPLES, "languages.ini"),
                               "--out", self.installer], capture_output=True)
        self.assertEqual(done.returncode, 0, done.stderr)

    def shown(self, box, code_page):
        def text(raw):
            return unicodedata.normalize("NFC", raw.decode(code_page))
        return (text(box.caption), text(box.text), box.buttons)

    def test_the_prompt_and_the_error_box_show_the_starter_files_text(self):
        cases = [
            # /Lang= name, its messages file, the locale of a system in its code page
            ("Russian", "russian.txt", RU_RU, "cp1251"),
            ("Hebrew", "hebrew.txt", HE_IL, "cp1255"),
            ("Vietnamese", "vietnamese.txt", VI_VN, "cp1258"),
            ("Japanese", "japanese.txt", JA_JP, "cp932"),
        ]
        for language, file_name, locale, code_page in cases:
            with self.subTest(language):
                texts = starter_texts(file_name)
                lang = b"/Lang=" + language.encode()
                result = self.workspace.run_loader(self.installer, lang, answers=["no"],
                                                   locale=locale)
                self.assert_finished(result)
                self.assertEqual(len(result.boxes), 1, result.boxes)
                self.assertEqual(self.shown(result.boxes[0], code_page),
                                 (texts[148], texts[152].replace("%1", prompt_name()), YES_NO))
                self.assertEqual(result.exit_code, 2)

        patch_table(self.installer, ProgramCrc=read_table(self.installer).ProgramCrc ^ 1)
        for language, file_name, locale, code_page in cases:
            with self.subTest(language, box="damaged"):
                texts = starter_texts(file_name)
                result = self.workspace.run_loader(self.installer, b"/SP- /Lang=" + language.encode(),
                                                   default="ok", locale=locale)
                self.assert_finished(result)
                self.assertEqual(len(result.boxes), 1, result.boxes)
                # Ending in a period, the text gets none added by the error box.
                self.assertTrue(texts[149].endswith("."), texts[149])
                self.assertEqual(self.shown(result.boxes[0], code_page), (texts[68], texts[149], OK))
                self.assertEqual(result.exit_code, 1)


if __name__ == "__main__":
    unittest.main()
