"""Tests of the harness itself: keshrun reads boxes exactly and answers
them in order, never hangs, and the stand-in reports what it was given."""

import os
import shutil
import unittest
import zlib

from harness import (TABLE_SIGNATURE, LoaderTestCase, pack, program, read_table,
                     windows_path)

OK, OKCANCEL, YESNO = 0x0, 0x1, 0x4
IDOK, IDCANCEL, IDYES, IDNO = 1, 2, 6, 7


def box_step(style, caption, text):
    """A step of the boxes program; caption None shows no caption at all."""
    caption_field = "-" if caption is None else caption.hex()
    return ("box:%x:%s:%s" % (style, caption_field, text.hex())).encode()


def boxes_command(*steps):
    return b'"' + windows_path(program("boxes")).encode() + b'" ' + b" ".join(steps)


class RunnerTest(LoaderTestCase):
    def test_answers_are_taken_in_order_then_the_default(self):
        result = self.workspace.run(
            boxes_command(box_step(YESNO, b"First", b"Go on?"), box_step(OKCANCEL, b"Second", b"Two"),
                          box_step(YESNO, b"Third", b"Three")),
            answers=["no", "cancel"], default="yes")
        self.assert_boxes(result, [(b"First", b"Go on?", ("yes", "no")),
                                   (b"Second", b"Two", ("ok", "cancel")),
                                   (b"Third", b"Three", ("yes", "no"))])
        # The boxes program packs its answers 4 bits each.
        self.assertEqual(result.exit_code, IDNO | IDCANCEL << 4 | IDYES << 8)

    def test_texts_are_kept_byte_for_byte(self):
        cases = [
            ("empty caption and text", b"", b"", b"", b""),
            ("no caption gives the default", None, b"x", b"Error", b"x"),
            ("bytes above 0x7F", b"\xc4nderung", b"Gr\xfc\xdfe \xe9t\xe9", b"\xc4nderung",
             b"Gr\xfc\xdfe \xe9t\xe9"),
            ("line breaks and tabs", b"C", b"one\r\ntwo\tthree", b"C", b"one\r\ntwo\tthree"),
        ]
        steps = [box_step(OK, caption, text) for _, caption, text, _, _ in cases]
        result = self.workspace.run(boxes_command(*steps), default="ok")
        self.assertEqual(result.exit_code, sum(IDOK << 4 * i for i in range(len(cases))))
        self.assertEqual(len(result.boxes), len(cases))
        for (name, _, _, caption, text), box in zip(cases, result.boxes):
            with self.subTest(name):
                self.assertEqual(box.shown, (caption, text, ("ok",)))

    def test_a_hanging_program_is_ended_at_the_timeout(self):
        result = self.workspace.run(boxes_command(b"hang"), timeout=2)
        self.assertTrue(result.timed_out)
        self.assertIsNone(result.exit_code)

    def test_a_box_not_answered_ends_the_run(self):
        # A missing button ends the run at once; "none" leaves it to the
        # timeout, which leaves the box room to come up on a busy machine.
        cases = [("no such button", ["yes"], "ok", False), ("left open", [], "none", True)]
        for name, answers, default, timed_out in cases:
            with self.subTest(name):
                result = self.workspace.run(boxes_command(box_step(OK, b"Only OK", b"t")),
                                            answers=answers, default=default, timeout=10)
                self.assertEqual((result.timed_out, result.unanswerable), (timed_out, not timed_out))
                self.assertIsNone(result.exit_code)
                self.assertEqual([(b.shown, b.clicked) for b in result.boxes],
                                 [((b"Only OK", b"t", ("ok",)), False)])


class WideJobTest(LoaderTestCase):
    def test_utf8_keys_reach_the_program_through_the_wide_calls(self):
        folder = os.path.join(self.workspace.work, "ру-тест")
        os.mkdir(folder)
        copy = os.path.join(folder, "standin.exe")
        shutil.copy(program("standin"), copy)
        command = '"%s" /SL4 $0 "%s" 0 0' % (windows_path(copy), windows_path(copy))
        result = self.workspace.run(command.encode("utf-8"), wide=True,
                                    env={"KESH_STANDIN_SCRIPT": "exit:3"},
                                    wide_env={"KESH_STANDIN_SCRIPT": "exit:7"})
        self.assertEqual(result.exit_code, 7, "env-utf8 is set after env")
        start = result.standin_start()
        self.assertEqual(bytes.fromhex(start["long_path"]).decode("utf-8"), windows_path(copy))
        # The ANSI view of the same line has "?" for what code page 1252
        # cannot spell, and opens nothing.
        self.assertEqual(bytes.fromhex(start["installer"]),
                         windows_path(copy).encode("cp1252", "replace"))
        self.assertEqual(start["installer_read"], 0)


class FixtureTest(LoaderTestCase):
    def test_the_offset_table_is_found_in_the_loader_resources(self):
        installer = pack(self.workspace)
        table = read_table(installer)
        with open(installer, "rb") as f:
            raw = f.read()[table.position:table.position + 44]
        self.assertEqual(raw[:12], TABLE_SIGNATURE)
        self.assertEqual(table.TableCrc, zlib.crc32(raw[:40]))
        self.assertEqual(table.TotalSize, os.path.getsize(installer))


if __name__ == "__main__":
    unittest.main()
