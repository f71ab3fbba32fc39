"""The run of the setup program as a user and the setup program see it: the
extraction into a fresh temporary directory, the command line handed on,
the exit code taken over, the loader window's answers, and the failures of
extracting and starting, each with its box and nothing left behind."""

import os
import re
import unittest
import zlib

import harness
from harness import ENGLISH, Language, pack, patch_table, program, read_table, windows_path
from run_fixtures import (PROMPT, RunTestCase, expected_command_line, file_crc, padded_standin,
                          text_program)

ERROR_CAPTION = b"Setup Error"


class ExtractionTest(RunTestCase):
    def test_yes_extracts_the_packed_program_byte_for_byte_and_removes_it(self):
        cases = [
            ("the stand-in, default settings", lambda: program("standin"), {}),
            ("a padded copy of 6 MB", lambda: padded_standin(self.workspace, 6), {}),
            ("stored blocks", lambda: program("standin"), {"stored": True}),
            ("lc=0 lp=2 pb=0 and a 64 KiB dictionary", lambda: program("standin"),
             {"lzma_options": "lc=0,lp=2,pb=0,dict=65536"}),
            ("lc=4 pb=4 and the smallest dictionary", lambda: padded_standin(self.workspace, 1),
             {"lzma_options": "lc=4,lp=0,pb=4,dict=4096"}),
        ]
        for name, make_program, options in cases:
            with self.subTest(name):
                packed = make_program()
                installer = pack(self.workspace, program_path=packed, **options)
                result = self.run_script(installer, "exit:0", args=b"", answers=["yes"])
                self.assert_finished(result)
                self.assert_boxes(result, [PROMPT])
                self.assertEqual(result.exit_code, 0)
                start = result.standin_start()
                self.assertIsNotNone(start, "the setup program did not run")
                self.assert_program_path(result)
                self.assertEqual((start["size"], start["crc"] & 0xFFFFFFFF),
                                 (os.path.getsize(packed), file_crc(packed)))
                self.assert_clean(result)

    def test_every_run_gets_a_fresh_directory_and_name(self):
        installer = pack(self.workspace)
        paths = []
        for _ in range(2):
            result = self.run_script(installer, "exit:0")
            self.assertEqual(result.exit_code, 0)
            self.assert_program_path(result)
            self.assert_clean(result)
            paths.append(bytes.fromhex(result.standin_start()["path"]))
        self.assertNotEqual(paths[0], paths[1])


class CommandLineTest(RunTestCase):
    def test_the_setup_program_gets_the_specified_line(self):
        cases = [
            ("no parameters: FilesOffset and one space", b"", ["yes"], None),
            ("quoted parameters with inner spaces",
             b'"/Dir=C:\\Program Files\\My App"  /x "a  b" ""', ["yes"], None),
            ("/SP- and /Lang= are passed on as well", b"/sp- /Lang=English /LOG", [], None),
            ("a FilesOffset of 2^31 and more is signed", b"/SP-", [], 0x80000005),
            ("a FilesOffset of 0xFFFFFFFF is -1", b"/SP-", [], 0xFFFFFFFF),
        ]
        for name, tail, answers, files_offset in cases:
            with self.subTest(name):
                installer = pack(self.workspace)
                if files_offset is not None:
                    patch_table(installer, FilesOffset=files_offset)
                result = self.run_script(installer, "exit:0", args=tail, answers=answers)
                self.assert_finished(result)
                self.assert_boxes(result, [PROMPT] if answers else [])
                self.assertEqual(result.exit_code, 0)
                start = result.standin_start()
                self.assertEqual(bytes.fromhex(start["cmdline"]),
                                 expected_command_line(result, installer, tail,
                                                       files_offset=files_offset))
                self.assert_clean(result)

    def test_the_window_named_is_the_loaders_hidden_window(self):
        installer = pack(self.workspace)
        result = self.run_script(installer, "exit:0")
        start = result.standin_start()
        self.assertEqual((start["is_window"], bytes.fromhex(start["window_title"])),
                         (1, b"KeshSetupLdrWindow"))
        self.assertEqual(bytes.fromhex(start["window_class"]).lower(), b"static")
        self.assertNotEqual(start["window_pid"], start["pid"])
        # The offsets on the line are the installer's own, not made up:
        # the table's, which are where pack() put the regions.
        table = read_table(installer)
        self.assertEqual((table.FilesOffset, table.SetupDataOffset), harness.packed_offsets())
        self.assertIn(b" %d %d " % (table.SetupDataOffset, table.FilesOffset),
                      bytes.fromhex(start["cmdline"]))


class ExitCodeTest(RunTestCase):
    def test_the_setup_programs_exit_code_is_the_loaders(self):
        installer = pack(self.workspace)
        for code in (0, 3, 5):
            with self.subTest(code=code):
                result = self.run_script(installer, "exit:%d" % code)
                self.assert_finished(result)
                self.assert_boxes(result, [])
                self.assertEqual(result.exit_code, code)
                self.assert_clean(result)


class WindowProtocolTest(RunTestCase):
    def test_answers_to_the_setup_program(self):
        # Restart requests are in test_restart: a granted one starts the
        # end-session sequence of the prefix.
        installer = pack(self.workspace, languages=[Language(messages=ENGLISH),
                                                    Language(name="Second", messages=ENGLISH)])
        script = ";".join(["control:10001:1", "control:10001:0", "control:10001:2",
                           "control:10001:-1", "control:10002", "control:0:7", "queryend",
                           "exit:3"])
        result = self.run_script(installer, script)
        self.assert_finished(result)
        self.assertEqual([r for _, r in result.standin_results()], [0, 0, 0, 0, 0, 0, 0, 3])
        self.assert_boxes(result, [])
        self.assertEqual(result.exit_code, 3)
        self.assert_clean(result)

    def test_wm_quit_posted_to_the_loaders_thread_does_not_end_its_wait(self):
        # Had the loop ended, the loader would have taken STILL_ACTIVE (259)
        # and left; the later message would find no window.
        installer = pack(self.workspace)
        result = self.run_script(installer, "postquit;wait:300;postquit;wait:300;control:1;exit:4")
        self.assert_finished(result)
        self.assertEqual(result.standin_results(),
                         [("postquit", 1), ("wait:300", 0), ("postquit", 1), ("wait:300", 0),
                          ("control:1", 0), ("exit:4", 4)])
        self.assert_boxes(result, [])
        self.assertEqual(result.exit_code, 4)
        self.assert_clean(result)


class FailureTest(RunTestCase):
    def test_a_decoded_program_with_a_wrong_crc_is_corrupt_and_leaves_nothing(self):
        installer = pack(self.workspace)
        patch_table(installer, ProgramCrc=read_table(installer).ProgramCrc ^ 1)
        result = self.run_script(installer, "exit:0", default="ok")
        self.assertEqual(result.standin, [], "the setup program ran")
        # Message 149 of the loaded language, with the period added.
        self.assert_corrupt(result, caption=ERROR_CAPTION, text=b"Setup files damaged.")

    def test_a_program_that_is_not_an_executable_cannot_be_started(self):
        # kesh refuses such a program, so the block is put in by hand.
        installer = pack(self.workspace)
        with open(text_program(self.workspace), "rb") as f:
            text = f.read()
        self.assertNotIn(b"\xE8", text, "no call opcode: the block needs no transform")
        harness.replace_program_block(installer, harness.frame_block(harness.lzma_stream(text)),
                                      program_size=len(text), program_crc=zlib.crc32(text))
        result = self.run_script(installer, "exit:0", default="ok")
        self.assert_finished(result)
        self.assert_boxes(result, [(ERROR_CAPTION, b"Could not start the setup program. Error 193: "
                                    b"Bad EXE format for %1.", ("ok",))])
        self.assertEqual(result.exit_code, 1)
        self.assert_clean(result)

    def test_a_temporary_directory_that_cannot_be_made(self):
        # A TMP of 250 characters: the new directory's name has 264.
        messages = dict(ENGLISH)
        messages[47] = "Unable to create the directory %1."
        installer = pack(self.workspace, languages=[Language(messages=messages)])
        long_tmp = self.workspace.tmp
        while len(windows_path(long_tmp)) < 250 - 60:
            long_tmp = os.path.join(long_tmp, "d" * 50)
        long_tmp = os.path.join(long_tmp, "e" * (250 - len(windows_path(long_tmp)) - 1))
        os.makedirs(long_tmp)
        self.assertEqual(len(windows_path(long_tmp)), 250)
        result = self.run_script(installer, "exit:0", default="ok",
                                 env={"TMP": windows_path(long_tmp), "TEMP": windows_path(long_tmp)})
        self.assert_finished(result)
        self.assertEqual(len(result.boxes), 1)
        caption, text, buttons = result.boxes[0].shown
        self.assertEqual((caption, buttons), (ERROR_CAPTION, ("ok",)))
        name = re.escape(windows_path(long_tmp).encode()) + rb"\\ke-[0-9A-V]{5}\.tmp"
        self.assertRegex(text, rb"^Unable to create the directory " + name +
                         rb"\. Error 206: File name is too long\.$")
        self.assertEqual(result.exit_code, 1)
        self.assertEqual(os.listdir(long_tmp), [])
        self.assertEqual(result.standin, [])

    def test_a_temporary_directory_with_no_room_for_the_program_file(self):
        # A TMP of 240 characters: the directory's name has 253, the
        # program file's 266. The file is never made, so nothing is
        # deleted or waited for before the box.
        long_tmp = self.workspace.tmp
        while len(windows_path(long_tmp)) < 240 - 60:
            long_tmp = os.path.join(long_tmp, "d" * 50)
        long_tmp = os.path.join(long_tmp, "e" * (240 - len(windows_path(long_tmp)) - 1))
        os.makedirs(long_tmp)
        self.assertEqual(len(windows_path(long_tmp)), 240)
        installer = pack(self.workspace)
        result = self.run_script(installer, "exit:0", default="ok",
                                 env={"TMP": windows_path(long_tmp), "TEMP": windows_path(long_tmp)})
        self.assert_finished(result)
        self.assert_boxes(result, [(ERROR_CAPTION, b"Could not extract the setup program. "
                                    b"Error 206: File name is too long.", ("ok",))])
        self.assertEqual(result.exit_code, 1)
        self.assertEqual(os.listdir(long_tmp), [])
        self.assertEqual(result.standin, [])


if __name__ == "__main__":
    unittest.main()
