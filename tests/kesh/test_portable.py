"""One description packed on either system: the paths a description names
in every form Windows and Linux authors write them, read from a
description named with a folder and by an absolute path, and texts saved
as Windows editors save them (UTF-16 with either byte order, a code page).
Where kesh and kesh.exe both accept a form, each gives the installer that
kesh on Linux packs from plain UTF-8 files beside the description."""

import os
import unittest

# keshtest first: it puts the end-to-end harness on the path.
from keshtest import LOADER, LOADER_TEXTS, NATIVE_KESH, ScratchTestCase, kesh, program_bytes
import harness  # noqa: E402

ON_WINDOWS = harness.KESH_ON_WINDOWS
RUSSIAN = {**LOADER_TEXTS, 152: "Установить %1?", 148: "Установка"}
DESCRIPTION = ("[Setup]\nPromptName=Demo\n[Language]\nName=Русский\nLanguageId=0x0419\n"
               "CodePage=1251\nMessages=%s\n%s")


def messages_text(texts):
    return "".join("%d=%s\r\n" % item for item in sorted(texts.items()))


class PortableTestCase(ScratchTestCase):
    def setUp(self):
        super().setUp()
        self.write("program.exe", program_bytes(20000))
        os.makedirs(self.path("my texts"))
        os.makedirs(self.path("sub"))

    def own_path(self, path):
        """An absolute path as the tool under test spells it."""
        return harness.windows_path(path) if ON_WINDOWS else path

    def pack(self, setup, out, tool=None):
        """Packs from the scratch folder, which the tool's relative paths start from."""
        return kesh("pack", "--loader", LOADER, "--program", "program.exe", "--setup", setup,
                    "--out", out, tool=tool, cwd=self.scratch.root)

    def reference(self, texts=RUSSIAN):
        """The installer kesh on Linux packs from a UTF-8 description and a
        UTF-8 messages file in one folder: what every other form must give."""
        folder = self.path("reference")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "ru.txt"), "wb") as f:
            f.write(messages_text(texts).encode("utf-8"))
        with open(os.path.join(folder, "setup.ini"), "wb") as f:
            f.write((DESCRIPTION % ("ru.txt", "")).encode("utf-8"))
        run = self.pack(os.path.join(folder, "setup.ini"), self.path("reference.exe"), tool=NATIVE_KESH)
        self.assertEqual(run.code, 0, run.err)
        return self.read("reference.exe")

    def pack_fresh(self, setup):
        """Packs into out.exe, removed first: what an earlier case left is no result."""
        if os.path.exists(self.path("out.exe")):
            os.unlink(self.path("out.exe"))
        return self.pack(setup, "out.exe")

    def assert_packs_the_reference(self, setup, expected):
        run = self.pack_fresh(setup)
        self.assertEqual(run.code, 0, run.err.decode())
        self.assertEqual(self.read("out.exe"), expected, "the same installer as kesh on Linux packs")

    def assert_refused(self, setup, error):
        run = self.pack_fresh(setup)
        self.assertEqual((run.code, run.err.decode().splitlines()[0]), (1, "kesh: " + error))
        self.assertFalse(os.path.exists(self.path("out.exe")))


class DescriptionPathTest(PortableTestCase):
    def test_each_form_of_a_path_means_the_same_file_on_both_systems(self):
        self.write("my texts/ru.txt", messages_text(RUSSIAN).encode("utf-8"))
        expected = self.reference()
        linux = self.path("my texts") + "/ru.txt"
        drive = harness.windows_path(linux)
        windows_path = ("is a Windows path (%s), which Linux has no place for: name the file "
                        "relative to the description's folder (texts/en.txt or texts\\en.txt, "
                        "read alike on both systems) or by its Linux path")
        drive_letter, network = windows_path % "a drive letter", windows_path % "a network or \\\\?\\ path"
        forms = [
            # name, Messages= value, its column, None where both systems read it, else
            # what kesh on Linux says of it
            ("relative, with /", "../my texts/ru.txt", 10, None),
            ("relative, with \\", "..\\my texts\\ru.txt", 10, None),
            ("relative, in quotes", "\"..\\my texts\\ru.txt\"", 11, None),
            ("a Linux absolute path", linux, 10, None),
            ("rooted, with \\", linux.replace("/", "\\"), 10, None),
            ("a drive letter with \\", drive, 10, drive_letter),
            ("a drive letter with /", drive.replace("\\", "/"), 10, drive_letter),
            ("a drive letter in quotes", "\"%s\"" % drive, 11, drive_letter),
            ("the \\\\?\\ form", "\\\\?\\" + drive, 10, network),
        ]
        for folder_form, setup in [("named with its folder", os.path.join("sub", "setup.ini")),
                                   ("named by an absolute path", self.own_path(self.path("sub/setup.ini")))]:
            if ON_WINDOWS:
                setup = setup.replace("/", "\\")
            for name, value, column, linux_error in forms:
                with self.subTest(folder_form, form=name):
                    self.write("sub/setup.ini", (DESCRIPTION % (value, "")).encode("utf-8"))
                    if ON_WINDOWS or linux_error is None:
                        self.assert_packs_the_reference(setup, expected)
                    else:
                        self.assert_refused(setup, "%s:7:%d: %s %s" % (
                            setup, column, value.strip("\""), linux_error))

    def test_a_network_path_is_never_joined_to_the_description_folder(self):
        value = "\\\\nowhere\\share\\ru.txt"
        setup = os.path.join("sub", "setup.ini")
        self.write(setup, (DESCRIPTION % (value, "")).encode("utf-8"))
        if ON_WINDOWS:
            setup = setup.replace("/", "\\")
            run = self.pack_fresh(setup)
            self.assertEqual(run.code, 1, run.err)
            self.assertTrue(run.err.decode().startswith("kesh: %s:7:10: %s: cannot open: " % (setup, value)),
                            run.err.decode())
            self.assertFalse(os.path.exists(self.path("out.exe")))
        else:
            self.assert_refused(setup, "%s:7:10: %s is a Windows path (a network or \\\\?\\ path), "
                                "which Linux has no place for: name the file relative to the "
                                "description's folder (texts/en.txt or texts\\en.txt, read alike on "
                                "both systems) or by its Linux path" % (setup, value))


class WindowsTextTest(PortableTestCase):
    def test_utf16_with_a_byte_order_mark_packs_as_utf8_does(self):
        expected = self.reference()
        text = messages_text(RUSSIAN)
        encodings = [("UTF-16 LE (Notepad's Unicode)", "utf-16-le", b"\xff\xfe"),
                     ("UTF-16 BE (Notepad's Unicode big endian)", "utf-16-be", b"\xfe\xff"),
                     ("UTF-8 with a byte-order mark", "utf-8", b"\xef\xbb\xbf")]
        for name, encoding, mark in encodings:
            for saved in ("the messages file", "the description", "both"):
                with self.subTest(name, saved=saved):
                    messages = text if saved == "the description" else mark.decode(encoding) + text
                    description = DESCRIPTION % ("ru.txt", "")
                    if saved != "the messages file":
                        description = mark.decode(encoding) + description.replace("\n", "\r\n")
                    self.write("sub/ru.txt", messages.encode(encoding if saved != "the description"
                                                             else "utf-8"))
                    self.write("sub/setup.ini", description.encode(encoding if saved != "the messages file"
                                                                   else "utf-8"))
                    self.assert_packs_the_reference(os.path.join("sub", "setup.ini"), expected)
        # The mark wins over an encoding the description names.
        self.write("sub/ru.txt", b"\xff\xfe" + text.encode("utf-16-le"))
        self.write("sub/setup.ini", (DESCRIPTION % ("ru.txt", "MessagesEncoding=cp1251\n")).encode())
        self.assert_packs_the_reference(os.path.join("sub", "setup.ini"), expected)
        # A character beyond U+FFFF comes whole through its surrogate pair.
        self.write("sub/ru.txt", b"\xff\xfe" + "# 😀\r\n".encode("utf-16-le") + text.encode("utf-16-le"))
        self.write("sub/setup.ini", (DESCRIPTION % ("ru.txt", "")).encode())
        self.assert_packs_the_reference(os.path.join("sub", "setup.ini"), expected)

    def test_utf16_that_does_not_say_its_order_or_is_cut_is_refused_naming_the_file(self):
        text = messages_text(RUSSIAN)
        fix = "save it as UTF-8, or as UTF-16 with a byte-order mark"
        cut = text[:-1]  # all but the last byte of the last character
        cases = [
            # name, bytes of the file, the error after its name
            ("little-endian without a mark", text.encode("utf-16-le"),
             "1:1: UTF-16 without a byte-order mark, which does not say the order of its bytes: " + fix),
            ("big-endian without a mark", text.encode("utf-16-be"),
             "1:1: UTF-16 without a byte-order mark, which does not say the order of its bytes: " + fix),
            ("an odd length", b"\xff\xfe" + text.encode("utf-16-le")[:-1],
             "%d:%d: UTF-16 (by its byte-order mark), but of an odd length, %d bytes, so its end is "
             "missing: %s" % (cut.count("\n") + 1, len(cut) - cut.rfind("\n"),
                              2 + len(text.encode("utf-16-le")) - 1, fix)),
            ("a lone surrogate", b"\xfe\xff" + "1=a".encode("utf-16-be") + b"\xd8\x00\x00\n",
             "1:4: UTF-16 (by its byte-order mark), but byte 8 starts half a character (a lone "
             "surrogate 0xD800): " + fix),
        ]
        setup = os.path.join("sub", "setup.ini")
        for name, content, error in cases:
            for saved in ("messages file", "description"):
                with self.subTest(name, saved=saved):
                    if saved == "messages file":
                        self.write("sub/ru.txt", content)
                        self.write(setup, (DESCRIPTION % ("ru.txt", "")).encode())
                        where = "ru.txt:"
                    else:
                        self.write(setup, content)
                        where = "%s:" % self.shown(setup)
                    self.assert_refused(self.shown(setup), where + error)

    def shown(self, path):
        return path.replace("/", "\\") if ON_WINDOWS else path

    def test_a_file_in_a_code_page_gets_a_hint_with_its_entrys_code_page_that_works(self):
        expected = self.reference()
        setup = self.shown(os.path.join("sub", "setup.ini"))
        self.write("sub/ru.txt", messages_text(RUSSIAN).encode("cp1251"))
        self.write("sub/setup.ini", (DESCRIPTION % ("ru.txt", "")).encode())
        first_bad = min(i for i, c in enumerate(messages_text(RUSSIAN)) if ord(c) > 127)
        line = messages_text(RUSSIAN)[:first_bad].count("\n") + 1
        column = first_bad - messages_text(RUSSIAN)[:first_bad].rfind("\n")
        self.assert_refused(setup, "ru.txt:%d:%d: byte 0x%02X is not valid UTF-8: save the file as "
                            "UTF-8, or name its encoding in its [Language] section "
                            "(MessagesEncoding=cp1251, say)"
                            % (line, column, messages_text(RUSSIAN)[first_bad].encode("cp1251")[0]))
        self.write("sub/setup.ini", (DESCRIPTION % ("ru.txt", "MessagesEncoding=cp1251\n")).encode())
        self.assert_packs_the_reference(setup, expected)


if __name__ == "__main__":
    unittest.main()
