"""The checks of the offset table, the file size and the identification,
as a user meets them: one box, exit code 1, nothing in the temporary
directory; or, for tables that pass, the startup prompt."""

import os
import unittest

from harness import (DEFAULT_ERROR_CAPTION, LoaderTestCase, pack, patch_table,
                     read_table, set_table_resource_size, truncate, xor_byte)

PROMPT = (b"Setup", b"This will install My Program. Do you wish to continue?", ("yes", "no"))


class OffsetTableTest(LoaderTestCase):
    def setUp(self):
        super().setUp()
        self.installer = pack(self.workspace)
        self.table = read_table(self.installer)

    def run_declining(self):
        """Runs the installer and declines the prompt if one comes."""
        return self.workspace.run_loader(self.installer, answers=["no"])

    def run_answering_ok(self):
        return self.workspace.run_loader(self.installer, default="ok")

    def test_refused_tables_show_the_corrupted_box(self):
        size = os.path.getsize(self.installer)
        cases = [
            ("one byte short of TotalSize", lambda: truncate(self.installer, self.table.TotalSize - 1)),
            ("Version 2 with a matching TableCrc", lambda: patch_table(self.installer, Version=2)),
            ("a wrong TableCrc",
             lambda: patch_table(self.installer, TableCrc=self.table.TableCrc ^ 0x80000000)),
            ("TotalSize changed without its TableCrc",
             lambda: patch_table(self.installer, recompute_crc=False, Version=1, TotalSize=size - 1)),
            ("TotalSize one beyond the file", lambda: patch_table(self.installer, TotalSize=size + 1)),
            # The resource must be 44 bytes, no fewer and no more.
            ("a table resource of 43 bytes", lambda: set_table_resource_size(self.installer, 43)),
            ("a table resource of 45 bytes", lambda: set_table_resource_size(self.installer, 45)),
        ]
        for name, damage in cases:
            with self.subTest(name):
                self.installer = pack(self.workspace)
                damage()
                self.assert_corrupt(self.run_answering_ok())

    def test_accepted_tables_go_on_to_the_prompt(self):
        size = os.path.getsize(self.installer)
        cases = [
            ("exactly TotalSize", lambda: patch_table(self.installer, TotalSize=size)),
            ("a TotalSize below the file's size", lambda: patch_table(self.installer, TotalSize=size // 2)),
            ("other Signature bytes with a matching TableCrc",
             lambda: patch_table(self.installer, signature=b"someOtherSig")),
        ]
        for name, damage in cases:
            with self.subTest(name):
                self.installer = pack(self.workspace)
                damage()
                result = self.run_declining()
                self.assert_finished(result)
                self.assert_boxes(result, [PROMPT])
                self.assertEqual(result.exit_code, 2)
                self.assert_clean(result)


class IdentificationTest(LoaderTestCase):
    def test_a_changed_byte_of_the_identification_is_refused(self):
        # The 28 characters, then 36 zero bytes.
        cases = [
            ("a changed character of the text", 0, 0x20),  # "Tov" -> "tov"
            ("a nonzero first zero byte", 28, 0x01),
            ("a nonzero zero byte inside", 45, 0x01),
            ("a nonzero last zero byte", 63, 0x01),
        ]
        for name, offset, mask in cases:
            with self.subTest(name):
                installer = pack(self.workspace)
                xor_byte(installer, read_table(installer).SetupDataOffset + offset, mask)
                self.assert_corrupt(self.workspace.run_loader(installer, default="ok"))

    def test_a_file_that_ends_inside_the_identification_is_a_file_error(self):
        # The system text of error 38 with the period added, not the
        # corrupted text: a short read stays a file error.
        end_of_file = (DEFAULT_ERROR_CAPTION, b"End of file.", ("ok",))
        cases = [
            ("the file cut after 10 identification bytes", 10),
            ("the file cut after 63 identification bytes", 63),
            ("the file cut at the identification's start", 0),
        ]
        for name, kept in cases:
            with self.subTest(name):
                installer = pack(self.workspace)
                end = read_table(installer).SetupDataOffset + kept
                patch_table(installer, TotalSize=end)
                truncate(installer, end)
                result = self.workspace.run_loader(installer, default="ok")
                self.assert_boxes(result, [end_of_file])
                self.assertEqual(result.exit_code, 1)
                self.assert_clean(result)

    def test_an_identification_placed_at_the_end_of_the_file_is_read_there(self):
        # SetupDataOffset moved so that only 20 bytes lie behind it.
        installer = pack(self.workspace)
        patch_table(installer, SetupDataOffset=os.path.getsize(installer) - 20)
        result = self.workspace.run_loader(installer, default="ok")
        self.assert_boxes(result, [(DEFAULT_ERROR_CAPTION, b"End of file.", ("ok",))])
        self.assertEqual(result.exit_code, 1)
        self.assert_clean(result)


if __name__ == "__main__":
    unittest.main()
