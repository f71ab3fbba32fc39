"""kesh pack as a setup author meets it: an --out that names an input is
refused and loses nothing, UTF-8 texts arrive in each language's code page
byte for byte as Python's codecs write them, characters a code page lacks
and files that are not UTF-8 are named with their place, installers that
cannot work are refused, likely mistakes are warned of (errors with
--werror), inspect shows the texts as users see them, and the shipped
examples pack without a warning."""

import json
import os
import subprocess
import unittest

# keshtest first: it puts the end-to-end harness on the path.
from keshtest import (LOADER, LOADER_TEXTS, ROOT, ScratchTestCase, kesh, messages_file,
                      pe_headers, program_bytes, read_file)
import formats  # noqa: E402
import harness  # noqa: E402

EXAMPLES = os.path.join(ROOT, "examples")


def stored_records(installer):
    """(PromptName, [(LanguageName, CodePage, [207 texts])]) as the setup
    data block of the file holds them, read here without kesh."""
    header, entries = formats.decode_setup_records(harness.setup_data_content(installer))
    return header.prompt_name, [(entry.name, entry.code_page, formats.decode_messages(entry.messages_data))
                                for entry in entries]


class AuthorTestCase(ScratchTestCase):
    def setUp(self):
        super().setUp()
        self.program = self.write("program.exe", program_bytes(20000))

    def description(self, languages, prompt="My Program", name="setup.ini", extra=b""):
        """Writes a description with one [Language] per (name, language id,
        code page, messages file, extra lines) and returns its path."""
        lines = ["[Setup]", "PromptName=" + prompt]
        for language_name, language_id, code_page, messages, *more in languages:
            lines += ["[Language]", "Name=" + language_name, "LanguageId=0x%04X" % language_id,
                      "CodePage=%d" % code_page, "Messages=" + messages] + list(more)
        return self.write(name, "\n".join(lines).encode("utf-8") + b"\n" + extra)

    def pack(self, setup, *extra, out="setup.exe"):
        """Packs into a fresh `out`: one that an earlier pack left is removed."""
        if os.path.exists(self.path(out)):
            os.unlink(self.path(out))
        return kesh("pack", "--loader", LOADER, "--program", self.program, "--setup", setup,
                    "--out", self.path(out), *extra)

    def assert_refused(self, run, message, code=1, out="setup.exe"):
        self.assertEqual(run.code, code, run.err)
        self.assertEqual(run.err.decode().splitlines()[0], "kesh: " + message)
        self.assertFalse(os.path.exists(self.path(out)), "no installer is written")
        self.assertEqual([n for n in os.listdir(self.scratch.root) if ".kesh-" in n], [])


class OutputIsAnInputTest(AuthorTestCase):
    def test_an_out_that_names_an_input_is_refused_and_the_input_kept(self):
        self.write("en.txt", messages_file(LOADER_TEXTS))
        setup = self.description([("English", 0x0409, 0, "en.txt")])
        files = self.write("files.bin", b"files data")
        inputs = {"the loader": LOADER, "the setup program": self.program,
                  "the description": setup, "the files data": files,
                  "a messages file that %s names" % setup: self.path("en.txt")}
        os.link(self.program, self.path("program-link.exe"))
        os.symlink(setup, self.path("setup-link.ini"))
        cases = [
            # name, --out, the input it is, shown as, the same file by another name
            ("the loader", LOADER, "the loader", LOADER, False),
            ("the program", self.program, "the setup program", self.program, False),
            ("the program spelt otherwise", os.path.join(self.scratch.root, ".", "program.exe"),
             "the setup program", self.program, False),
            ("the description", setup, "the description", setup, False),
            ("the files data", files, "the files data", files, False),
            ("a messages file", self.path("en.txt"), "a messages file that %s names" % setup,
             self.path("en.txt"), False),
            ("a hard link to the program", self.path("program-link.exe"), "the setup program",
             self.program, True),
            ("a symbolic link to the description", self.path("setup-link.ini"),
             "the description", setup, True),
        ]
        if harness.KESH_ON_WINDOWS:
            # Windows' spellings of the same path: it compares without case,
            # drops trailing dots and spaces and takes the \\?\ form.
            program = self.program
            cases += [
                ("the program in capitals", program.upper(), "the setup program", program, False),
                ("the program with a trailing dot", program + ".", "the setup program", program, False),
                ("the program with trailing spaces", program + "  ", "the setup program", program,
                 False),
                ("the program in the \\\\?\\ form", "\\\\?\\" + harness.windows_path(program),
                 "the setup program", program, False),
                ("the program as Windows names it", harness.windows_path(program),
                 "the setup program", program, False),
            ]
        before = {path: read_file(path) for path in inputs.values()}
        for name, out, role, shown, other_name in cases:
            with self.subTest(name):
                run = kesh("pack", "--loader", LOADER, "--program", self.program, "--setup", setup,
                           "--files", files, "--out", out)
                self.assertEqual(run.code, 2, run.err)
                self.assertEqual(run.err.decode().splitlines()[0],
                                 "kesh: --out %s is also %s (%s%s): the installer would replace "
                                 "it; name another output file"
                                 % (out, role, shown, ", the same file" if other_name else ""))
                self.assertIn("usage: kesh pack", run.err.decode())
                for path, content in before.items():
                    self.assertEqual(read_file(path), content, path)
                self.assertTrue(os.path.islink(self.path("setup-link.ini")))
                self.assertEqual([n for n in os.listdir(self.scratch.root) if ".kesh-" in n], [])

    @unittest.skipUnless(harness.KESH_ON_WINDOWS, "Windows refuses to replace such files")
    def test_a_read_only_output_or_one_in_use_is_named_and_kept(self):
        self.write("en.txt", messages_file(LOADER_TEXTS))
        setup = self.description([("English", 0x0409, 0, "en.txt")])
        read_only = self.write("read-only.exe", b"the old installer")
        os.chmod(read_only, 0o444)
        in_use = self.write("in-use.exe", b"the old installer")
        holder = subprocess.Popen(
            [os.path.join(ROOT, "scripts", "wine-run64"),
             os.path.join(os.environ.get("KESH_WIN64_BUILD", os.path.join(ROOT, "build", "win64")),
                          "tests", "kesh", "programs", "hold_file.exe"), in_use, "120"],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.addCleanup(holder.wait)
        self.addCleanup(holder.kill)
        self.assertEqual(holder.stdout.readline().strip(), b"held")
        cases = [(read_only, "the file is read-only"), (in_use, "another program has it open")]
        for out, reason in cases:
            with self.subTest(out=os.path.basename(out)):
                run = kesh("pack", "--loader", LOADER, "--program", self.program, "--setup", setup,
                           "--out", out)
                self.assertEqual((run.code, run.err.decode()),
                                 (1, "kesh: %s: cannot replace it: %s\n" % (out, reason)))
                self.assertEqual(read_file(out), b"the old installer")
                self.assertEqual([n for n in os.listdir(self.scratch.root) if ".kesh-" in n], [])

    def test_paths_beyond_260_characters_and_in_other_scripts_work(self):
        # Windows' file calls stop at 260 characters unless the path takes
        # the \\?\ form; wide paths hold any script whatever the ANSI code page.
        folder = self.scratch.root
        for part in ["Установка", "セットアップ"] + ["a-rather-long-folder-name-%02d" % i for i in range(9)]:
            folder = os.path.join(folder, part)
        os.makedirs(folder)
        self.assertGreater(len(folder), 260)
        self.write("en.txt", messages_file(LOADER_TEXTS))
        setup = self.description([("English", 0x0409, 0, "en.txt")])
        program = os.path.join(folder, "программа.exe")
        with open(self.program, "rb") as source, open(program, "wb") as copy:
            copy.write(source.read())
        out = os.path.join(folder, "установка.exe")
        run = kesh("pack", "-q", "--loader", LOADER, "--program", program, "--setup", setup,
                   "--out", out)
        self.assertEqual((run.code, run.err), (0, b""))
        run = kesh("extract", out, os.path.join(folder, "копия.exe"))
        self.assertEqual((run.code, run.err), (0, b""))
        self.assertEqual(run.out.decode(), "%s: %d bytes\n" % (os.path.join(folder, "копия.exe"),
                                                                len(read_file(program))))
        self.assertEqual(read_file(os.path.join(folder, "копия.exe")), read_file(program))
        self.assertEqual([n for n in os.listdir(folder) if ".kesh-" in n], [])

    def test_a_missing_output_folder_is_named(self):
        self.write("en.txt", messages_file(LOADER_TEXTS))
        setup = self.description([("English", 0x0409, 0, "en.txt")])
        folder = self.path("no-such-folder")
        run = kesh("pack", "--loader", LOADER, "--program", self.program, "--setup", setup,
                   "--out", os.path.join(folder, "setup.exe"))
        self.assertEqual((run.code, run.err.decode()),
                         (1, "kesh: %s/setup.exe: cannot create: the folder %s does not exist\n"
                             % (folder, folder)))


class CodePageTest(AuthorTestCase):
    # Every text in one language of each code page; the loader's eleven
    # with ones of the author's own.
    TEXTS = {
        1252: {148: "Installation", 152: "Möchten Sie %1 installieren? Preis: 5 €",
               68: "Erreur – problème"},
        1251: {148: "Установка", 152: "Установить %1? Ещё «раз»", 68: "Помилка: ї є ґ"},
        932: {148: "セットアップ", 152: "%1 をインストールします。表示しますか?", 68: "エラー：ソフト"},
        936: {148: "安装程序", 152: "将安装 %1。是否继续？", 68: "错误（一）"},
    }

    def test_utf8_texts_are_stored_in_each_code_page_as_pythons_codecs_write_them(self):
        for bom, newline in ((b"", b"\n"), (b"\xef\xbb\xbf", b"\r\n")):
            with self.subTest(bom=bool(bom), newline=newline):
                languages = []
                for code_page, texts in self.TEXTS.items():
                    content = b"".join(b"%d=%s%s" % (k, v.encode("utf-8"), newline)
                                       for k, v in sorted(texts.items()))
                    name = "cp%d.txt" % code_page
                    self.write(name, bom + content)
                    languages.append(("L%d" % code_page, 0x0409, code_page, name))
                run = self.pack(self.description(languages, prompt="Setup-1"))
                self.assertEqual(run.code, 0, run.err)
                prompt, stored = stored_records(self.path("setup.exe"))
                self.assertEqual(prompt, b"Setup-1")
                for (code_page, texts), (name, stored_page, stored_texts) in zip(
                        self.TEXTS.items(), stored):
                    self.assertEqual((name, stored_page), (b"L%d" % code_page, code_page))
                    for message_id, text in texts.items():
                        self.assertEqual(stored_texts[message_id], text.encode("cp%d" % code_page),
                                         (code_page, message_id))

    def test_the_names_and_the_prompt_name_are_stored_per_code_page(self):
        self.write("en.txt", messages_file(LOADER_TEXTS))
        run = self.pack(self.description([("Français", 0x040C, 1252, "en.txt"),
                                          ("Polski", 0x0415, 1250, "en.txt")],
                                         prompt="Café"))
        self.assertEqual(run.code, 0, run.err)
        prompt, stored = stored_records(self.path("setup.exe"))
        # é is 0xE9 in both code pages, so the one stored PromptName serves both.
        self.assertEqual(prompt, "Café".encode("cp1252"))
        self.assertEqual("Café".encode("cp1250"), prompt)
        self.assertEqual([language[0] for language in stored], ["Français".encode("cp1252"), b"Polski"])

    def test_a_character_the_code_page_lacks_is_named_with_its_place(self):
        cases = [
            # name, code page, messages file content, prompt, error after "kesh: "
            ("Cyrillic in 1252", 1252, "152=Install %1 Ж\n", "P",
             "m.txt:1:16: U+0416 'Ж' has no place in code page 1252 (language \"L\")"),
            ("é in 1251 after an escape", 1251, "1=ok\n152=\\t\\x41é\n", "P",
             "m.txt:2:11: U+00E9 'é' has no place in code page 1251 (language \"L\")"),
            ("the euro in 932", 932, "148=価格 €\n", "P",
             "m.txt:1:8: U+20AC '€' has no place in code page 932 (language \"L\")"),
            # iconv would give the backslash, a best fit, for the yen sign.
            ("the yen sign in 932", 932, "148=¥\n", "P",
             "m.txt:1:5: U+00A5 '¥' has no place in code page 932 (language \"L\")"),
            ("not ASCII in code page 0", 0, "68=Fehler: Datei fehlt – nochmal\n", "P",
             "m.txt:1:24: U+2013 '–' is not ASCII, the only characters of code page 0 (any) "
             "(language \"L\")"),
            ("in the prompt name", 1252, "152=%1\n", "Setup Ж",
             "setup.ini:2:18: U+0416 'Ж' has no place in code page 1252 (language \"L\")"),
        ]
        for name, code_page, content, prompt, error in cases:
            with self.subTest(name):
                self.write("m.txt", content.encode("utf-8"))
                setup = self.description([("L", 0x0409, code_page, "m.txt")], prompt=prompt)
                run = self.pack(setup)
                self.assert_refused(run, error.replace("setup.ini", setup))

    def test_a_prompt_name_two_code_pages_write_differently_is_refused(self):
        self.write("m.txt", b"152=%1\n")
        setup = self.description([("German", 0x0407, 1252, "m.txt"), ("Russian", 0x0419, 1251, "m.txt")],
                                 prompt="Ä")
        self.assert_refused(self.pack(setup), setup + ":2:12: U+00C4 'Ä' has no place in code page "
                            "1251 (language \"Russian\")")
        # £ is 0xA3 in both: a name both write alike passes.
        setup = self.description([("German", 0x0407, 1252, "m.txt"), ("Greek", 0x0408, 1253, "m.txt")],
                                 prompt="£")
        self.assertEqual(self.pack(setup).code, 0)
        self.assertEqual(stored_records(self.path("setup.exe"))[0], b"\xa3")
        setup = self.description([("German", 0x0407, 1252, "m.txt"), ("Japanese", 0x0411, 932, "m.txt")],
                                 prompt="§")
        self.assert_refused(self.pack(setup),
                            setup + ":2:12: PromptName needs other bytes in code page 932 (language "
                            "\"Japanese\") than in code page 1252 (language \"German\"), but the "
                            "installer holds it once for all languages: write it in characters both "
                            "code pages hold alike (ASCII letters, say)")

    def test_files_that_are_not_utf8_are_refused_with_a_hint(self):
        hint = ("save the file as UTF-8, or name its encoding in its [Language] section "
                "(MessagesEncoding=cp1252, say)")
        cases = [
            # name, messages file bytes, error after "kesh: "
            ("a code page 1252 file", b"148=Setup\n152=M\xf6chten Sie?\n",
             "m.txt:2:6: byte 0xF6 is not valid UTF-8: " + hint),
            ("a lone continuation byte", b"152=a\x80\n", "m.txt:1:6: byte 0x80 is not valid UTF-8: " + hint),
            ("an overlong slash", b"152=\xc0\xaf\n", "m.txt:1:5: byte 0xC0 is not valid UTF-8: " + hint),
            ("a surrogate", b"# \xed\xa0\x80\n", "m.txt:1:3: byte 0xED is not valid UTF-8: " + hint),
            ("cut short at the end", b"152=\xe2\x82", "m.txt:1:5: byte 0xE2 is not valid UTF-8: " + hint),
            ("after a character of two bytes", b"152=\xc3\xa4\xff\n",
             "m.txt:1:6: byte 0xFF is not valid UTF-8: " + hint),
        ]
        for name, content, error in cases:
            with self.subTest(name):
                self.write("m.txt", content)
                self.assert_refused(self.pack(self.description([("L", 0x0407, 1252, "m.txt")])), error)
        self.write("m.txt", b"152=%1\n")
        setup = self.description([("Deutsch", 0x0407, 1252, "m.txt")], prompt="x")
        with open(setup, "ab") as f:
            f.write(b"# caf\xe9\n")
        self.assert_refused(self.pack(setup), setup + ":8:6: byte 0xE9 is not valid UTF-8: "
                            "save the description as UTF-8, or as UTF-16 with a byte-order mark")

    def test_messages_encoding_reads_a_code_page_file(self):
        text = "Möchten Sie %1 installieren? 5 €"
        self.write("m.txt", b"152=" + text.encode("cp1252") + b"\n")
        for encoding in ("cp1252", "CP1252"):
            with self.subTest(encoding):
                setup = self.description([("Deutsch", 0x0407, 1252, "m.txt",
                                           "MessagesEncoding=" + encoding)])
                self.assertEqual(self.pack(setup).code, 0)
                self.assertEqual(stored_records(self.path("setup.exe"))[1][0][2][152],
                                 text.encode("cp1252"))
        # Read as 1252, stored as 1250: ö is in both, € too.
        setup = self.description([("Polski", 0x0415, 1250, "m.txt", "MessagesEncoding=cp1252")])
        self.assertEqual(self.pack(setup).code, 0)
        self.assertEqual(stored_records(self.path("setup.exe"))[1][0][2][152], text.encode("cp1250"))
        setup = self.description([("Deutsch", 0x0407, 1252, "m.txt", "MessagesEncoding=latin9")])
        self.assert_refused(self.pack(setup), setup + ":8:18: MessagesEncoding \"latin9\" is not "
                            "utf-8 or cp and a code page number (cp1252, say)")
        # 0x82 leads a character of two bytes in code page 932: not before the line's end.
        self.write("m.txt", b"152=ab\x82\n")
        setup = self.description([("Japanese", 0x0411, 932, "m.txt", "MessagesEncoding=cp932")])
        self.assert_refused(self.pack(setup), "m.txt:1:7: byte 0x82 is not a character of code "
                            "page 932: check the file's MessagesEncoding")

    def test_each_error_in_a_messages_file_names_its_place_and_the_fix(self):
        escapes = "write \\\\ for a backslash (the escapes are \\n, \\r, \\t, \\\\ and \\xHH)"
        cases = [
            # name, messages file, error after "kesh: "
            ("a Windows path", "1=ok\n47=C:\\Program Files\\%1\n",
             "m.txt:2:6: unknown escape \\P: " + escapes),
            ("a backslash at the end", "152=%1 \\\n", "m.txt:1:8: a backslash ends the line: " + escapes),
            ("one hexadecimal digit", "152=é\\x4\n",
             "m.txt:1:6: \\x needs two hexadecimal digits: \\x41 is the byte 0x41, say"),
            ("a zero byte escaped", "152=%1\\x00\n",
             "m.txt:1:7: \\x00 is a zero byte, which would end the text: leave it out"),
            ("a zero byte", "152=%1\0\n", "m.txt:1:7: the line holds a zero byte: remove it (a text "
             "cannot hold one)"),
            ("no equals sign", "152 %1\n", "m.txt:1:1: expected ID=text: start a comment with #"),
            ("a name for the ID", "prompt=%1\n", "m.txt:1:1: expected ID=text with a decimal ID, "
             "got \"prompt\": write the message's number from 0 to 206, then = and the text"),
            ("an ID too high", "207=%1\n", "m.txt:1:1: message ID 207 is outside 0 to 206, the "
             "messages the loader has"),
            ("an ID twice", "152=%1\n\n152=%1?\n", "m.txt:3:1: message 152 is already given on line 1: "
             "give each message once"),
        ]
        for name, content, error in cases:
            with self.subTest(name):
                self.write("m.txt", content.encode("utf-8"))
                self.assert_refused(self.pack(self.description([("L", 0x0409, 1252, "m.txt")])), error)

    def test_each_error_in_a_description_names_its_place(self):
        self.write("m.txt", b"152=%1\n")
        cases = [
            # name, description, error after "kesh: DESCRIPTION:"
            ("an unknown key", "[Setup]\n  Colour=red\n",
             "2:3: unknown key \"Colour\" in [Setup] (it takes PromptName, NoStartupPrompt, "
             "LanguageDetection and LanguageEntryCount)"),
            ("a number that is none", "[Language]\nCodePage = 12a\n",
             "2:12: \"12a\" is not a number (decimal, or hexadecimal after 0x)"),
            ("a missing messages file", "[Language]\nMessages=gone.txt\n",
             "2:10: %s: cannot open: %s" % (self.path("gone.txt"), "File not found"
                                            if harness.KESH_ON_WINDOWS else "No such file or directory")),
            ("no messages", "[Language]\nName=L\n",
             "1:1: this [Language] section has neither Messages nor MessagesRaw: name its "
             "messages file with Messages=FILE"),
            ("a key before a section", "Name=L\n",
             "1:1: \"Name\" comes before any section: put it under [Setup] or [Language]"),
        ]
        for name, content, error in cases:
            with self.subTest(name):
                setup = self.write("setup.ini", content.encode("utf-8"))
                self.assert_refused(self.pack(setup), setup + ":" + error)


# The Windows ANSI code pages: kesh packs texts for each without a warning.
ANSI_CODE_PAGES = (874, 932, 936, 949, 950, 1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258)


# Where Python's codec and Windows' table (MultiByteToWideChar, checked
# under Wine) disagree, Windows decides what users see; glibc's converters
# follow Windows there, so kesh refuses the characters Python gives.
WINDOWS_DISAGREES = {
    # Python: private-use U+F8F0 to U+F8F3; Windows: no character.
    932: [b"\xa0", b"\xfd", b"\xfe", b"\xff"],
    # Python: the ETEN extensions (kana, Cyrillic, box drawing); Windows:
    # user-defined characters in the private-use area.
    950: [bytes([lead, trail]) for lead in (0xC6, 0xC7) for trail in range(0x40, 0xFF)
          if (0xC6, 0xA1) <= (lead, trail) <= (0xC7, 0xFC)],
}
def code_page_characters(code_page):
    """[(bytes, character)] for every character of the code page as Python's
    codec decodes it: each single byte from 0x01 and, where a byte alone is
    no character, each pair it leads that decodes to one character."""
    codec = "cp%d" % code_page

    def decoded(raw):
        try:
            text = raw.decode(codec)
        except UnicodeDecodeError:
            return None
        return text if len(text) == 1 else None

    found = []
    skipped = WINDOWS_DISAGREES.get(code_page, [])
    for lead in range(1, 256):
        single = decoded(bytes([lead]))
        if single is not None:
            if bytes([lead]) not in skipped:
                found.append((bytes([lead]), single))
            continue
        for trail in range(0x40, 0x100):
            pair = decoded(bytes([lead, trail]))
            if pair is not None and bytes([lead, trail]) not in skipped:
                found.append((bytes([lead, trail]), pair))
    return found


def describe(character):
    """A character as kesh names it: "U+XXXX 'c'", controls without the quote."""
    code = ord(character)
    shown = "U+%04X" % code
    return shown if code < 0x20 or 0x7F <= code < 0xA0 else shown + " '" + character + "'"


class EveryCharacterTest(AuthorTestCase):
    ESCAPES = {"\\": "\\\\", "\n": "\\n", "\r": "\\r"}
    SHOWN = (47, 66, 68, 69, 96, 97, 98, 108, 148, 149, 152)  # the texts inspect reports

    def test_every_character_of_each_code_page_packs_and_reads_back_as_itself(self):
        # Each character stands alone, followed by a space, in one language
        # per code page; the eleven texts inspect shows take them in turn.
        expected = {}  # code page -> {message id: [(bytes, character)]}
        languages = []
        for code_page in ANSI_CODE_PAGES:
            characters = code_page_characters(code_page)
            self.assertGreater(len(characters), 120, code_page)
            share = -(-len(characters) // len(self.SHOWN))
            texts = {message_id: characters[index * share:(index + 1) * share]
                     for index, message_id in enumerate(self.SHOWN)}
            expected[code_page] = texts
            lines = ["%d=%s" % (message_id, "".join(self.ESCAPES.get(c, c) + " " for _, c in text))
                     for message_id, text in texts.items()]
            name = "cp%d.txt" % code_page
            self.write(name, ("\n".join(lines) + "\n").encode("utf-8"))
            languages.append(("L%d" % code_page, 0x0409, code_page, name))
        run = self.pack(self.description(languages))
        if run.code != 0:
            self.fail(self.refusal(run.err.decode(), expected))
        _, stored = stored_records(self.path("setup.exe"))
        report = kesh("inspect", "--json", self.path("setup.exe"))
        self.assertEqual(report.code, 0, report.err)
        shown = json.loads(report.out)["languages"]
        for (code_page, texts), (_, _, stored_texts), language in zip(expected.items(), stored,
                                                                       shown):
            for message_id, text in texts.items():
                source = "".join(c + " " for _, c in text)
                stored_text = stored_texts[message_id].decode("cp%d" % code_page)
                for what, back in (("stored, read by Python's codec", stored_text),
                                   ("kesh inspect", language["messages"]["texts"][str(message_id)]["text"])):
                    if back != source:
                        raw, character = next(item for index, item in enumerate(text)
                                              if back[2 * index:2 * index + 2] != item[1] + " ")
                        self.fail("code page %d: bytes %s (U+%04X) do not come back as "
                                  "themselves (%s)" % (code_page, raw.hex(" "), ord(character),
                                                       what))

    def test_characters_windows_shows_otherwise_are_refused(self):
        cases = [(932, raw) for raw in (b"\xa0", b"\xff")] + \
                [(950, raw) for raw in (b"\xc6\xa1", b"\xc7\x49", b"\xc7\xfc")]
        for code_page, raw in cases:
            character = raw.decode("cp%d" % code_page)
            with self.subTest(code_page=code_page, bytes=raw.hex(" ")):
                self.assertTrue(raw in WINDOWS_DISAGREES[code_page], "left out of the characters checked")
                self.write("m.txt", ("152=%1 " + character + "\n").encode("utf-8"))
                run = self.pack(self.description([("L", 0x0409, code_page, "m.txt")]))
                self.assert_refused(run, "m.txt:1:8: %s has no place in code page %d (language \"L\")"
                                    % (describe(character), code_page))

    @staticmethod
    def refusal(error, expected):
        """The refused character's code page and bytes, from kesh's error."""
        for code_page, texts in expected.items():
            if "cp%d.txt:" % code_page in error:
                for text in texts.values():
                    for raw, character in text:
                        if "U+%04X " % ord(character) in error:
                            return "code page %d: bytes %s refused: %s" % (code_page, raw.hex(" "),
                                                                           error)
        return error


class RefusalTest(AuthorTestCase):
    def test_installers_that_cannot_work_are_refused(self):
        self.write("en.txt", messages_file(LOADER_TEXTS))
        setup = self.description([("English", 0x0409, 0, "en.txt")])
        installer = self.path("installer.exe")
        self.assertEqual(kesh("pack", "--loader", LOADER, "--program", self.program, "--setup", setup,
                              "--out", installer).code, 0)
        text = self.write("readme.txt", b"This is a text file.\n" * 10)
        empty = self.write("empty.exe", b"")
        dll = self.write("library.dll", pe_headers(characteristics=0x2102) + bytes(100))
        no_languages = self.write("none.ini", b"[Setup]\nPromptName=x\n")
        zero = self.write("zero.ini", b"")
        cases = [
            # name, loader, program, description, error after "kesh: "
            ("a text file as the program", LOADER, text, setup,
             text + ": the setup program is not a Windows program (a PE executable): it does not "
                    "begin with \"MZ\""),
            ("an empty program", LOADER, empty, setup, empty + ": the setup program is empty"),
            ("a DLL as the program", LOADER, dll, setup, dll + ": the setup program is a DLL, not a program"),
            ("no [Language]", LOADER, self.program, no_languages,
             no_languages + ": no [Language] section: without one every user gets an empty Yes/No "
                            "box with no title"),
            ("an empty description", LOADER, self.program, zero,
             zero + ": no [Language] section: without one every user gets an empty Yes/No box with "
                    "no title"),
            ("an installer as the loader", installer, self.program, setup,
             installer + ": already carries installer data (its offset table is filled in): pack "
                         "with the loader itself, setupldr.exe"),
            ("a text file as the loader", text, self.program, setup,
             text + ": the loader is not a Windows program (a PE executable): it does not begin "
                    "with \"MZ\": give the Kesh Setup loader, setupldr.exe"),
            ("an empty loader", empty, self.program, setup,
             empty + ": the loader is not a Windows program (a PE executable): it does not begin "
                     "with \"MZ\": give the Kesh Setup loader, setupldr.exe"),
            ("a program without the offset table as the loader", dll, self.program, setup,
             dll + ": has no RT_RCDATA resource 11111 (the offset table): it is not a Kesh Setup "
                   "loader"),
        ]
        for name, loader, program, description, error in cases:
            with self.subTest(name):
                run = kesh("pack", "--loader", loader, "--program", program, "--setup", description,
                           "--out", self.path("setup.exe"))
                self.assert_refused(run, error)


class WarningTest(AuthorTestCase):
    def test_each_likely_mistake_is_a_warning_and_with_werror_an_error(self):
        def texts(**changes):
            messages = dict(LOADER_TEXTS)
            for key, value in changes.items():
                if value is None:
                    del messages[int(key[1:])]
                else:
                    messages[int(key[1:])] = value
            return messages

        quiet = texts()

        def unselectable(name):
            return ("setup.ini:4: warning: language \"%s\": /Lang= cannot select this name: give one "
                    "of ASCII letters, digits and punctuation, without spaces" % name)

        cases = [
            # name, languages (name, id, code page, messages), warning lines after "kesh: "
            ("a prompt without %1", [("English", 0x0409, 0, texts(m152="Continue?"))],
             ["m0.txt:11: warning: language \"English\": message 152 (msgPromptText) has no %1, so "
              "the prompt does not name PromptName"]),
            ("%2 in the prompt", [("English", 0x0409, 0, texts(m152="Install %1 %2?"))],
             ["m0.txt:11: warning: language \"English\": message 152 (msgPromptText) never gets %2 "
              "(it gets %1: PromptName), so users see \"%2\" as written"]),
            ("%4 in the error report", [("English", 0x0409, 0, texts(m96="%1 %2 %3 %4"))],
             ["m0.txt:5: warning: language \"English\": message 96 (msgSystemErrorReport) never gets "
              "%4 (it gets %1: the step (message 47 filled in, or message 97 or 98); %2: the error "
              "number; %3: the system's text for it), so users see \"%4\" as written"]),
            ("%1 in a caption", [("English", 0x0409, 0, texts(m68="Error %1"))],
             ["m0.txt:3: warning: language \"English\": message 68 (msgErrorCaption) is shown as "
              "written, so users see \"%1\""]),
            ("an empty caption", [("English", 0x0409, 0, texts(m148=""))],
             ["m0.txt:9: warning: language \"English\": message 148 (msgPromptCaption) is empty, so "
              "users see an empty caption of the startup prompt. It is shown when the installer "
              "starts, unless /SP- is given or NoStartupPrompt is 1"]),
            ("a missing text", [("English", 0x0409, 0, texts(m66=None))],
             ["setup.ini:7: warning: language \"English\": message 66 (msgRestartFailed) is not in "
              "m0.txt, so users see an empty text of a warning box (caption: message 68). It is "
              "shown when the restart the setup program asked for cannot be started"]),
            ("the corrupt-setup text missing", [("English", 0x0409, 0, texts(m149=None))],
             ["setup.ini:7: warning: language \"English\": message 149 (msgSetupCorrupt) is not in "
              "m0.txt, so users see an empty text of an error box. It is shown when the "
              "installer's data is damaged (a built-in English text while no language is "
              "loaded)"]),
            ("a text far too long", [("English", 0x0409, 0, texts(m149="x" * 1025))],
             ["m0.txt:10: warning: language \"English\": message 149 (msgSetupCorrupt) is 1025 bytes "
              "long: a message box shows about 1024 before it runs off the screen"]),
            ("the same name twice", [("English", 0x0409, 0, quiet), ("ENGLISH", 0x0809, 0, quiet)],
             ["setup.ini:9: warning: language \"ENGLISH\" has the name of language \"English\" on "
              "line 4 (/Lang= ignores the case of ASCII letters), so /Lang= only ever selects the "
              "first"]),
            ("a name with a space", [("Swiss German", 0x0807, 1252, quiet)], [unselectable("Swiss German")]),
            ("a name that is not ASCII", [("Deutsch-Österreich", 0x0C07, 1252, quiet)],
             [unselectable("Deutsch-Österreich")]),
            ("a name with a quote", [('Sw"iss', 0x0807, 1252, quiet)], [unselectable('Sw"iss')]),
            ("a name with a control character", [("A\x01B", 0x0409, 0, quiet)], [unselectable("A\x01B")]),
            ("a name with DEL", [("Del\x7f", 0x0409, 0, quiet)], [unselectable("Del\x7f")]),
            ("an empty name", [("", 0x0409, 0, quiet)], [unselectable("")]),
            ("no Windows language", [("Klingon", 0x0055, 0, quiet)],
             ["setup.ini:5: warning: language \"Klingon\": LanguageId 0x0055 is no Windows language, "
              "so no system's language ever matches it (German is 0x0407, say; "
              "examples/languages.ini lists more)"]),
            ("no Windows ANSI code page", [("English", 0x0409, 437, quiet)],
             ["setup.ini:6: warning: language \"English\": CodePage 437 is no Windows ANSI code page "
              "(874, 932, 936, 949, 950, 1250 to 1258; 0 for ASCII texts), so no system runs with it "
              "and the entry is chosen only by /Lang= or as the fallback"]),
        ]
        for name, languages, warnings in cases:
            for werror in (False, True):
                with self.subTest(name, werror=werror):
                    entries = []
                    for index, (language, language_id, code_page, messages) in enumerate(languages):
                        self.write("m%d.txt" % index, messages_file(messages))
                        entries.append((language, language_id, code_page, "m%d.txt" % index))
                    setup = self.description(entries)
                    run = self.pack(setup, *(["--werror"] if werror else []))
                    lines = ["kesh: " + line.replace("setup.ini", setup) for line in warnings]
                    got = run.err.decode().splitlines()
                    if werror:
                        self.assertEqual(run.code, 1)
                        self.assertEqual(got, lines + ["kesh: --werror: 1 warning, so no installer is "
                                                       "written"])
                        self.assertFalse(os.path.exists(self.path("setup.exe")))
                    else:
                        self.assertEqual((run.code, got), (0, lines))
                        self.assertTrue(os.path.exists(self.path("setup.exe")))
                        os.unlink(self.path("setup.exe"))

    def test_a_64_bit_program_is_a_warning(self):
        self.write("en.txt", messages_file(LOADER_TEXTS))
        setup = self.description([("English", 0x0409, 0, "en.txt")])
        program = self.write("x64.exe", pe_headers(machine=0x8664) + bytes(100))
        run = kesh("pack", "--loader", LOADER, "--program", program, "--setup", setup, "--out",
                   self.path("setup.exe"))
        self.assertEqual((run.code, run.err.decode()),
                         (0, "kesh: %s: warning: the setup program is a 64-bit x64 program: 32-bit "
                             "Windows cannot start it (a 32-bit x86 one starts everywhere)\n" % program))


class CompositionTest(AuthorTestCase):
    # What composing is told of: "kesh: FILE:LINE:COLUMN: warning: language ...: " and this.
    WARNING = ("decomposed text (a letter followed by its accents as characters of their own, as "
               "some editors save it) is stored composed, as Windows shows it: ")

    def test_decomposed_text_is_stored_composed_with_a_warning(self):
        cases = [
            # name, code page, messages file text of 152, stored (Python's codec of the
            # composed text), warning place, what became what
            ("an umlaut", 1252, "Mo\u0308chten Sie %1?", "Möchten Sie %1?".encode("cp1252"),
             "m.txt:11:6", "U+006F 'o' U+0308 '\u0308' became U+00F6 'ö'"),
            ("two accents in Vietnamese", 1258, "Vie\u0323\u0302t %1", b"Vi\xea\xf2t %1",
             "m.txt:11:7", "U+0065 'e' U+0323 '\u0323' U+0302 '\u0302' became U+1EC7 'ệ'"),
            ("accents out of canonical order", 1258, "Vie\u0302\u0323t %1", b"Vi\xea\xf2t %1",
             "m.txt:11:7", "U+0065 'e' U+0302 '\u0302' U+0323 '\u0323' became U+1EC7 'ệ'"),
            ("Hangul jamo", 949, "%1 \u1112\u1161\u11ab", "%1 한".encode("cp949"), "m.txt:11:8",
             "U+1112 '\u1112' U+1161 '\u1161' U+11AB '\u11ab' became U+D55C '한'"),
            ("a caret on a Greek letter", 1253, "%1 \u03b1\u0301", "%1 ά".encode("cp1253"),
             "m.txt:11:8", "U+03B1 'α' U+0301 '\u0301' became U+03AC 'ά'"),
        ]
        for name, code_page, text, stored, place, what in cases:
            with self.subTest(name):
                # 152 is the last of the eleven texts: line 11.
                self.write("m.txt", messages_file(LOADER_TEXTS | {152: text}))
                setup = self.description([("L", 0x0409, code_page, "m.txt")])
                run = self.pack(setup, "-q")
                self.assertEqual((run.code, run.err.decode()),
                                 (0, "kesh: %s: warning: language \"L\": %s%s\n" % (place, self.WARNING, what)))
                self.assertEqual(stored_records(self.path("setup.exe"))[1][0][2][152], stored)
                run = self.pack(setup, "-q", "--werror")
                self.assertEqual(run.code, 1)
                self.assertFalse(os.path.exists(self.path("setup.exe")))

    def test_the_first_place_is_named_and_the_other_texts_counted(self):
        # In id order, the file's lines: 68 on line 3, 69 on line 4, 152 on line 11.
        self.write("m.txt", messages_file(LOADER_TEXTS | {152: "Mo\u0308chten %1?",
                                                          68: "Fe\u0301hler", 69: "Fu\u0308r"}))
        setup = self.description([("Deu\u0308tsch", 0x0407, 1252, "m.txt")],
                                 prompt="Cafe\u0301")
        run = self.pack(setup, "-q")
        self.assertEqual(run.code, 0, run.err)
        self.assertEqual([line for line in run.err.decode().splitlines() if "decomposed" in line], [
            "kesh: %s:2:15: warning: language \"Deütsch\": %sU+0065 'e' U+0301 '\u0301' became "
            "U+00E9 'é'" % (setup, self.WARNING),
            "kesh: %s:4:8: warning: language \"Deütsch\": %sU+0075 'u' U+0308 '\u0308' became "
            "U+00FC 'ü'" % (setup, self.WARNING),
            "kesh: m.txt:3:5: warning: language \"Deütsch\": %sU+0065 'e' U+0301 '\u0301' became "
            "U+00E9 'é'; 2 more texts of this file likewise" % self.WARNING])
        prompt, stored = stored_records(self.path("setup.exe"))
        self.assertEqual((prompt, stored[0][0]), ("Café".encode("cp1252"), "Deütsch".encode("cp1252")))
        self.assertEqual(stored[0][2][68], "Féhler".encode("cp1252"))

    def test_what_composing_does_not_touch(self):
        cases = [
            # name, code page, text of 152, stored
            # A compatibility ideograph of code page 949 stays itself (NFC would make it
            # its unified twin, another character of the code page).
            ("a compatibility ideograph", 949, "%1 \uf900", "%1 \uf900".encode("cp949")),
            ("composed text", 1252, "Möchten %1", "Möchten %1".encode("cp1252")),
            # A mark the code page holds on a letter with no composed form.
            ("a mark with nothing to join", 1258, "%1 x\u0301", b"%1 x\xec"),
        ]
        for name, code_page, text, stored in cases:
            with self.subTest(name):
                self.write("m.txt", messages_file(LOADER_TEXTS | {152: text}))
                run = self.pack(self.description([("L", 0x0409, code_page, "m.txt")]), "-q")
                self.assertEqual((run.code, run.err), (0, b""))
                self.assertEqual(stored_records(self.path("setup.exe"))[1][0][2][152], stored)

    def test_a_composed_character_the_code_page_lacks_is_named(self):
        self.write("m.txt", "152=%1 Mo\u0308chten\n".encode("utf-8"))
        setup = self.description([("L", 0x0419, 1251, "m.txt")])
        self.assert_refused(self.pack(setup), "m.txt:1:9: U+00F6 'ö' has no place in code page 1251 "
                            "(language \"L\")")


class InspectTextsTest(AuthorTestCase):
    RUSSIAN = {148: "Установка", 152: "Установить «%1»?", 47: 'Папка "%1" не создана'}
    JAPANESE = {148: "セットアップ", 152: "%1 をインストールします。表示?"}

    def setUp(self):
        super().setUp()
        self.write("ru.txt", messages_file(LOADER_TEXTS | self.RUSSIAN))
        self.write("ja.txt", messages_file(LOADER_TEXTS | self.JAPANESE))
        setup = self.description([("Russian", 0x0419, 1251, "ru.txt"),
                                  ("Japanese", 0x0411, 932, "ja.txt")])
        self.assertEqual(self.pack(setup).code, 0)
        self.installer = self.path("setup.exe")

    def test_the_text_report_shows_the_texts_decoded(self):
        run = kesh("inspect", "--texts", self.installer)
        self.assertEqual(run.code, 0, run.err)
        report = run.out.decode("utf-8")
        self.assertIn('Texts of language 0 "Russian" (code page 1251):\n', report)
        self.assertIn('  152 msgPromptText             "Установить «%1»?"\n', report)
        # A quote in a text is escaped, so the quotes around it end it.
        self.assertIn('  47 msgDirectoryCreateFailed   "Папка \\"%1\\" не создана"\n', report)
        self.assertIn('Texts of language 1 "Japanese" (code page 932):\n', report)
        self.assertIn('  148 msgPromptCaption          "セットアップ"\n', report)
        only = kesh("inspect", "--lang", "JAPANESE", self.installer).out.decode("utf-8")
        self.assertIn('  152 msgPromptText             "%1 をインストールします。表示?"\n', only)
        self.assertNotIn("Russian\" (code page", only)
        self.assertNotIn("Texts of", kesh("inspect", self.installer).out.decode())
        missing = kesh("inspect", "--lang", "Klingon", self.installer)
        self.assertEqual((missing.code, missing.err.decode()),
                         (1, "kesh: no language is named Klingon\n"))

    def test_the_json_report_gives_unicode_texts_and_their_bytes(self):
        run = kesh("inspect", "--json", self.installer)
        self.assertEqual(run.code, 0, run.err)
        languages = json.loads(run.out)["languages"]
        for language, code_page, texts in ((languages[0], "cp1251", self.RUSSIAN),
                                           (languages[1], "cp932", self.JAPANESE)):
            for message_id, text in texts.items():
                shown = language["messages"]["texts"][str(message_id)]
                self.assertEqual(shown["text"], text)
                self.assertEqual(bytes.fromhex(shown["hex"]), text.encode(code_page))
        _, stored = stored_records(self.installer)
        self.assertEqual(bytes.fromhex(languages[1]["messages"]["texts"]["152"]["hex"]), stored[1][2][152])


class ExamplesTest(AuthorTestCase):
    def test_the_shipped_examples_pack_without_a_warning(self):
        for description in ("setup.ini", "languages.ini"):
            with self.subTest(description):
                run = self.pack(os.path.join(EXAMPLES, description), "--werror", "-q")
                self.assertEqual((run.code, run.err), (0, b""))

    def test_in_the_build_tree_pack_finds_the_win32_trees_loader(self):
        run = kesh("pack", "--help")
        loader = os.path.realpath(LOADER)
        shown = harness.windows_path(loader) if harness.KESH_ON_WINDOWS else loader
        self.assertIn("Without --loader: %s\n" % shown, run.out.decode())
        run = kesh("pack", "-q", "--program", self.program, "--setup",
                   os.path.join(EXAMPLES, "setup.ini"), "--out", self.path("setup.exe"))
        self.assertEqual((run.code, run.err), (0, b""))
        table = harness.read_table(self.path("setup.exe"))
        self.assertEqual(read_file(self.path("setup.exe"))[:table.position],
                         read_file(LOADER)[:table.position])


if __name__ == "__main__":
    unittest.main()
