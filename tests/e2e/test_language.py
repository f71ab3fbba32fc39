"""The language a user meets: the entry that "/Lang=" or the system's
language selects, the startup prompt in it and the ways to skip or decline
it, the error boxes in that language, and the texts shown when no language
could be loaded."""

import os
import unittest
import uuid

from harness import (BUILT_IN_CORRUPT_TEXT, DEFAULT_ERROR_CAPTION, Language, LoaderTestCase,
                     frame_block, list_tree, pack, patch_table, read_block, read_table,
                     replace_program_block, windows_path)
from language_fixtures import (C_LOCALE, DE_CH, DE_DE, FR_FR, JA_JP, JAPANESE_CAPTION,
                               JAPANESE_PROMPT, MESSAGES_DATA_ID, OK, PROMPT_NAME, YES_NO,
                               japanese, locales_apart, messages_block, prompt_of, prompt_tagged, tagged,
                               tagged_messages, windows_version_for)

JAPANESE_PROMPT_BOX = (JAPANESE_CAPTION, JAPANESE_PROMPT.replace(b"%1", PROMPT_NAME.encode()), YES_NO)


def damage_program_crc(installer):
    """The decoded program no longer matches ProgramCrc."""
    patch_table(installer, ProgramCrc=read_table(installer).ProgramCrc ^ 1)


def damage_program_chunk(installer):
    """The program block's first chunk fails its CRC while it is read."""
    block = read_block(installer, read_table(installer).ProgramOffset)
    replace_program_block(installer, frame_block(block.stream, block.is_compressed, chunk_crc_damage=0))


class LanguageTestCase(LoaderTestCase):
    def assert_prompt_only(self, result, prompt):
        """The prompt, declined: nothing else shown, exit code 2, nothing left."""
        self.assert_finished(result)
        self.assert_boxes(result, [prompt])
        self.assertEqual(result.exit_code, 2)
        self.assert_clean(result)
        self.assertEqual(result.standin, [], "the setup program ran")

    def assert_setup_ran(self, result):
        """No box at all; the setup program ran and its exit code came back."""
        self.assert_finished(result)
        self.assert_boxes(result, [])
        self.assertIsNotNone(result.standin_start(), "the setup program did not run")
        self.assertEqual(result.exit_code, 0)
        self.assert_clean(result)


class LanguageOptionTest(LanguageTestCase):
    """"/Lang=" against entries whose detection under fr_FR gives French."""

    def setUp(self):
        super().setUp()
        self.installer = pack(self.workspace, language_detection=1, languages=[
            tagged("", 0x0419, tag="Unnamed"),
            tagged("English", 0x0409),
            tagged("German", 0x0407),
            tagged("French", 0x040C),
            tagged("Fran\xe7ais", 0x080C, code_page=1252, tag="Belgian"),
            tagged("Swiss German", 0x0807, tag="Swiss"),
            tagged("Japanese", 0x0411, code_page=932),
        ])

    def test_the_requested_or_detected_entry_shows_the_prompt(self):
        cases = [
            (b"/Lang=German", "German"),
            (b"/LANG=german", "German"),
            (b"/lang=GERMAN", "German"),
            (b"/lAnG=gErMaN", "German"),
            (b'"/Lang=Swiss German"', "Swiss"),
            (b"/Lang=English /Lang=German", "German"),
            (b"/Lang=German /Lang=English", "English"),
            (b"/Lang=German other /Lang=English x", "English"),
            # A final bare "/Lang=" cancels the request; it must not pick
            # the entry without a name either.
            (b"/Lang=German /Lang=", "French"),
            (b"/Lang=", "French"),
            (b"/Lang=Klingon", "French"),
            (b"/Lang=Germa", "French"),
            (b"/Lang=German2", "French"),
            (b"/Lang:German", "French"),
            (b"/Lang German", "French"),
            # Only ASCII letters are folded: c-cedilla does not match C-cedilla.
            (b"/Lang=FRAN\xe7AIS", "Belgian"),
            (b"/Lang=Fran\xc7ais", "French"),
            # The code page plays no part for a requested name.
            (b"/Lang=japanese", "Japanese"),
        ]
        for args, tag in cases:
            with self.subTest(args=args):
                result = self.workspace.run_loader(self.installer, args, answers=["no"], locale=FR_FR)
                self.assert_prompt_only(result, prompt_tagged(tag))


class DetectionTest(LanguageTestCase):
    def test_the_system_language_selects_the_entry(self):
        english, german, swiss = tagged("English", 0x0409), tagged("German", 0x0407), tagged("Swiss", 0x0807)
        french = tagged("French", 0x040C)
        cases = [
            # (name, LanguageDetection, entries, locale, the prompt expected[, command tail])
            ("UI language, exact LanguageId", 0, [english, german, swiss], DE_CH, prompt_tagged("Swiss")),
            ("user locale, exact LanguageId", 1, [english, german, swiss], DE_CH, prompt_tagged("Swiss")),
            ("UI language, primary language only", 0, [english, german], DE_CH, prompt_tagged("German")),
            ("user locale, primary language only", 1, [english, german], DE_CH, prompt_tagged("German")),
            ("a LanguageId with bits above 16 is no exact match", 1,
             [english, german, tagged("High", 0x10807)], DE_CH, prompt_tagged("German")),
            ("a LanguageId with bits above 16 matches by primary language", 1,
             [english, tagged("High", 0x10807), german], DE_CH, prompt_tagged("High")),
            ("nothing matches: entry 0", 1, [french, german], JA_JP, prompt_tagged("French")),
            ("LanguageDetection 2: entry 0", 2, [french, german], DE_DE, prompt_tagged("French")),
            ("LanguageDetection 255: entry 0", 255, [french, german], DE_DE, prompt_tagged("French")),
            ("LanguageDetection 2 with /Lang=", 2, [french, german], C_LOCALE, prompt_tagged("German"),
             b"/Lang=German"),
            ("code page 1252 passed over in the exact pass", 1,
             [english, tagged("Skipped", 0x0411, code_page=1252), japanese()], JA_JP, JAPANESE_PROMPT_BOX),
            ("code page 1252 passed over in both passes", 0,
             [english, tagged("Skipped", 0x0411, code_page=1252)], JA_JP, prompt_tagged("English")),
            ("code page 1252 passed over in the primary pass", 1,
             [english, tagged("Skipped", 0x0411, code_page=1252), tagged("Primary", 0x0811, code_page=932)],
             JA_JP, prompt_tagged("Primary")),
            ("code page 0 fits any", 0, [english, japanese(code_page=0)], JA_JP, JAPANESE_PROMPT_BOX),
            ("entry 0 as the fallback whatever its code page", 1,
             [tagged("First", 0x0411, code_page=1252), german], JA_JP, prompt_tagged("First")),
        ]
        for name, detection, languages, locale, prompt, *args in cases:
            with self.subTest(name):
                installer = pack(self.workspace, language_detection=detection, languages=languages)
                result = self.workspace.run_loader(installer, *args, answers=["no"], locale=locale)
                self.assert_prompt_only(result, prompt)


    def test_the_users_languages_decide_not_the_systems(self):
        # The user-interface language cannot be set apart from the user's
        # locale under Wine; the Win32 tests hook it apart.
        english, german, french = tagged("English", 0x0409), tagged("German", 0x0407), tagged("French", 0x040C)
        cases = [
            # (name, LanguageDetection, entries, system locale, user locale, the prompt expected)
            ("user locale French on a German system", 1, [english, german, french], DE_DE, FR_FR,
             prompt_tagged("French")),
            ("user locale German on a French system", 1, [english, german, french], FR_FR, DE_DE,
             prompt_tagged("German")),
            ("UI language French on a German system", 0, [english, german, french], DE_DE, FR_FR,
             prompt_tagged("French")),
            ("UI language German on a French system", 0, [english, german, french], FR_FR, DE_DE,
             prompt_tagged("German")),
            ("the system's code page, not the user's, decides what fits", 1,
             [english, tagged("Ansi", 0x0407, code_page=1252), tagged("Ascii", 0x0407)], JA_JP, DE_DE,
             prompt_tagged("Ascii")),
        ]
        for name, detection, languages, system, user, prompt in cases:
            with self.subTest(name):
                installer = pack(self.workspace, language_detection=detection, languages=languages)
                result = self.workspace.run_loader(installer, answers=["no"],
                                                   locale=locales_apart(system, user))
                self.assert_prompt_only(result, prompt)


class StartupPromptTest(LanguageTestCase):
    def test_skipping_the_prompt_runs_the_setup_program_at_once(self):
        cases = [(b"/SP-", 0), (b"/sp-", 0), (b"/sP-", 0), (b'"/SP-"', 0), (b"x /SP- y", 0),
                 (b"", 1), (b"/Lang=German", 1)]
        for args, no_startup_prompt in cases:
            with self.subTest(args=args, no_startup_prompt=no_startup_prompt):
                installer = pack(self.workspace, no_startup_prompt=no_startup_prompt,
                                 languages=[tagged("English", 0x0409), tagged("German", 0x0407)])
                # A prompt, if one came, would be declined and end the run with 2.
                self.assert_setup_ran(self.workspace.run_loader(installer, args, default="no"))

    def test_other_spellings_still_ask(self):
        installer = pack(self.workspace, languages=[tagged("English", 0x0409)])
        for args in (b"/SP-x", b"/SP", b"/SP--", b"-SP-", b"/S P-", b"SP-"):
            with self.subTest(args=args):
                result = self.workspace.run_loader(installer, args, answers=["no"])
                self.assert_prompt_only(result, prompt_tagged("English"))

    def test_declining_creates_no_temporary_directory(self):
        # A temporary directory whose path leaves no room for a name under it:
        # any attempt to create the loader's directory fails with a box.
        installer = pack(self.workspace, languages=[tagged("English", 0x0409)])
        tight = self.workspace.tmp
        while len(windows_path(tight)) < 250:
            tight = os.path.join(tight, "d" * max(1, min(100, 249 - len(windows_path(tight)))))
        os.makedirs(tight)
        tmp = {"TMP": windows_path(tight), "TEMP": windows_path(tight)}

        result = self.workspace.run_loader(installer, answers=["no"], env=tmp)
        self.assert_finished(result)
        self.assert_boxes(result, [prompt_tagged("English")])
        self.assertEqual(result.exit_code, 2)
        self.assertEqual(list_tree(tight), [])

        with self.subTest("the same directory after Yes"):
            # The fixture's proof: going on does try to create it.
            result = self.workspace.run_loader(installer, answers=["yes"], default="ok", env=tmp)
            self.assert_finished(result)
            self.assertEqual(len(result.boxes), 2)
            self.assertEqual(result.boxes[1].shown,
                             (b"English Error", b"English  206 File name is too long.", OK))
            self.assertEqual(result.exit_code, 1)
            self.assertEqual(list_tree(tight), [])


class NoLanguageEntriesTest(LanguageTestCase):
    def test_the_prompt_has_an_empty_caption_and_text(self):
        installer = pack(self.workspace, languages=[], entry_count=0)
        # An empty caption stays empty; no caption at all would be "Fehler".
        self.assert_prompt_only(self.workspace.run_loader(installer, answers=["no"], locale=DE_DE),
                                (b"", b"", YES_NO))
        result = self.workspace.run_loader(installer, answers=["yes"])
        self.assert_finished(result)
        self.assert_boxes(result, [(b"", b"", YES_NO)])
        self.assertIsNotNone(result.standin_start())
        self.assertEqual(result.exit_code, 0)
        self.assert_clean(result)

    def test_a_damaged_program_shows_the_built_in_text_under_the_default_caption(self):
        installer = pack(self.workspace, languages=[], entry_count=0)
        damage_program_crc(installer)
        for locale, caption in [(C_LOCALE, DEFAULT_ERROR_CAPTION), (DE_DE, b"Fehler"),
                                (JA_JP, "エラー".encode("cp932"))]:
            with self.subTest(locale=locale):
                result = self.workspace.run_loader(installer, b"/SP-", default="ok", locale=locale)
                self.assert_corrupt(result, caption=caption)


class InvalidMessagesTest(LanguageTestCase):
    MESSAGES = tagged_messages("Raw")

    def run_raw(self, block, args=b"", **options):
        installer = pack(self.workspace, languages=[Language("Raw", 0x0409, raw=block)])
        return self.workspace.run_loader(installer, args, **options)

    def test_damaged_messages_data_shows_the_built_in_text(self):
        valid = messages_block(self.MESSAGES)
        cases = [
            ("a wrong CRC", messages_block(self.MESSAGES, crc=0x12345678)),
            ("MessageCount 206", messages_block(self.MESSAGES, count=206)),
            ("MessageCount 208", messages_block(self.MESSAGES, count=208)),
            ("a nonzero byte among the identification's zero bytes",
             messages_block(self.MESSAGES, identification=MESSAGES_DATA_ID[:-1] + b"\x01")),
            ("a wrong size complement", messages_block(self.MESSAGES, total_size_not=0)),
            ("one byte longer than its size", messages_block(self.MESSAGES, total_size=len(valid) - 1)),
            ("a last byte that is not zero, with its CRC right", messages_block(self.MESSAGES, tail=b"x")),
            ("only the 80 header bytes", messages_block({}, texts=0)),
        ]
        for name, block in cases:
            with self.subTest(name):
                self.assert_corrupt(self.run_raw(block, default="ok"))

    def test_too_few_texts_fail_after_replacing_those_read(self):
        # Texts 0 to 205 are in the table when the load fails, 68 among them.
        result = self.run_raw(messages_block(self.MESSAGES, texts=206), default="ok")
        self.assert_corrupt(result, caption=b"Raw Error")

    def test_valid_blocks_are_loaded(self):
        cases = [("207 texts", {}), ("208 texts", {"texts": 208}),
                 ("bytes after the last text", {"tail": b"extra\0"})]
        for name, options in cases:
            with self.subTest(name):
                result = self.run_raw(messages_block(self.MESSAGES, **options), answers=["no"])
                self.assert_prompt_only(result, prompt_tagged("Raw"))

    def test_only_the_chosen_entry_counts(self):
        installer = pack(self.workspace, languages=[
            tagged("English", 0x0409),
            Language("German", 0x0407, raw=messages_block(tagged_messages("German"), crc=1))])
        with self.subTest("the damaged entry chosen: no retry with another"):
            self.assert_corrupt(self.workspace.run_loader(installer, b"/Lang=German", default="ok"))
        with self.subTest("the damaged entry detected"):
            self.assert_corrupt(self.workspace.run_loader(installer, default="ok", locale=DE_DE),
                                caption=b"Fehler")
        with self.subTest("the damaged entry not chosen"):
            self.assert_prompt_only(self.workspace.run_loader(installer, answers=["no"]),
                                    prompt_tagged("English"))


class CorruptProgramTest(LanguageTestCase):
    def run_damaged(self, languages, damage=damage_program_crc, args=b"", locale=C_LOCALE):
        installer = pack(self.workspace, languages=languages)
        damage(installer)
        return self.workspace.run_loader(installer, args, answers=["yes"], default="ok", locale=locale)

    def test_message_149_gets_a_final_period_when_its_last_byte_calls_for_one(self):
        cases = [
            (b"Setup files damaged", b"Setup files damaged."),
            (b"Setup files damaged!", b"Setup files damaged!"),
            (b"Setup files damaged.", b"Setup files damaged."),
            (b"Damaged (see the log)", b"Damaged (see the log)"),
            (b"Damaged -", b"Damaged -"),
            (b"Damaged: code 7", b"Damaged: code 7."),
            (b"Damaged?", b"Damaged?."),
            # A byte above 0x7F is above the period too.
            (b"Besch\xe4digt: \xe4", b"Besch\xe4digt: \xe4."),
        ]
        for text, shown in cases:
            with self.subTest(text=text):
                result = self.run_damaged([tagged("English", 0x0409, m149=text)])
                self.assert_corrupt(result, caption=b"English Error", text=shown,
                                    earlier=[prompt_tagged("English")])

    def test_the_box_is_in_the_chosen_language(self):
        german = tagged("German", 0x0407, m68=b"Fehler beim Setup", m149=b"Besch\xe4digt")
        languages = [tagged("English", 0x0409), german]
        expected = (b"Fehler beim Setup", b"Besch\xe4digt.")
        cases = [("CRC of the program, /Lang=", damage_program_crc, b"/Lang=German", C_LOCALE),
                 ("a chunk's CRC, /Lang=", damage_program_chunk, b"/Lang=german", C_LOCALE),
                 ("a chunk's CRC, detected", damage_program_chunk, b"", DE_DE)]
        for name, damage, args, locale in cases:
            with self.subTest(name):
                result = self.run_damaged(languages, damage, args, locale)
                self.assert_corrupt(result, caption=expected[0], text=expected[1],
                                    earlier=[prompt_tagged("German")])

    def test_empty_messages_fall_back_to_the_built_in_text_or_the_default_caption(self):
        cases = [
            ("no message 149", tagged("English", 0x0409, m149=b""), C_LOCALE,
             b"English Error", BUILT_IN_CORRUPT_TEXT),
            ("no message 68", tagged("German", 0x0407, m68=b""), DE_DE,
             b"Fehler", b"German files damaged."),
        ]
        for name, language, locale, caption, text in cases:
            with self.subTest(name):
                result = self.run_damaged([language], locale=locale)
                self.assert_corrupt(result, caption=caption, text=text,
                                    earlier=[prompt_of(language.messages)])


class Win32sTest(LanguageTestCase):
    def test_win32s_is_refused_with_one_box(self):
        # Wine reports Windows 3.1 with Win32s (platform id 0) to every
        # program file of this name, so the name is this test's alone.
        name = "kesh-win32s-%s.exe" % uuid.uuid4().hex[:12]
        english, german = tagged("English", 0x0409), tagged("German", 0x0407)
        cases = [
            ("English", [english, german], b"", (b"English Error", b"English cannot run on Win32s", OK)),
            ("German by /Lang=", [english, german], b"/Lang=German",
             (b"German Error", b"German cannot run on Win32s", OK)),
            ("with /SP-", [english], b"/SP-", (b"English Error", b"English cannot run on Win32s", OK)),
            # The caption is passed as an empty text, not left out.
            ("no language entries", [], b"", (b"", b"", OK)),
        ]
        with windows_version_for(name, "win31"):
            for case, languages, args, box in cases:
                with self.subTest(case):
                    installer = pack(self.workspace, name=name, languages=languages)
                    result = self.workspace.run_loader(installer, args, default="ok")
                    self.assert_finished(result)
                    self.assert_boxes(result, [box])
                    self.assertEqual(result.exit_code, 1)
                    self.assertEqual(result.standin, [], "the setup program ran")
                    self.assert_clean(result)


if __name__ == "__main__":
    unittest.main()
