"""Installers signed with osslsigncode and a throw-away certificate: kesh
inspect accepts a freshly signed file and reports its certificate table
where the PE header says it is, and refuses, with a reason, the damaged
signed files that osslsigncode verify refuses too."""

import json
import os
import struct
import unittest

# keshtest first: it puts the end-to-end harness on the path.
from keshtest import (LOADER, ScratchTestCase, certificate_entry, kesh, make_certificate,
                      program_bytes, sign, verify)
from harness import pack, patch_table, read_table  # noqa: E402


class SignedInstallerTest(ScratchTestCase):
    def setUp(self):
        super().setUp()
        self.cert, self.key = make_certificate(self.scratch.root)
        self.program = self.write("program.exe", program_bytes(40000))
        self.unsigned = pack(self.scratch, name="unsigned.exe", program_path=self.program)
        self.signed = self.path("signed.exe")
        sign(self.unsigned, self.signed, self.cert, self.key)

    def test_a_signed_installer_passes_and_shows_its_certificate_table(self):
        self.assertTrue(verify(self.signed, self.cert))
        data = self.read("signed.exe")
        _, offset, size = certificate_entry(data)
        total = read_table(self.signed).TotalSize
        self.assertEqual(total, os.path.getsize(self.unsigned), "signing only appends")
        self.assertEqual(offset + size, len(data))

        run = kesh("inspect", "--json", self.signed)
        self.assertEqual(run.code, 0, run.err)
        signature = json.loads(run.out)["signature"]
        self.assertEqual((signature["signed"], signature["offset"], signature["size"]),
                         (True, offset, size))
        self.assertTrue(signature["after_total_size"])
        self.assertGreaterEqual(signature["offset"], total)
        self.assertEqual([(c["offset"], c["revision"], c["type"]) for c in signature["certificates"]],
                         [(offset, 0x0200, 2)])
        self.assertNotEqual(signature["checksum"]["stored"], 0, "osslsigncode writes the checksum")
        self.assertEqual(signature["checksum"]["stored"], signature["checksum"]["computed"])

        text = kesh("inspect", self.signed)
        self.assertEqual(text.code, 0, text.err)
        self.assertIn(b"Certificate table  file offset %d, %d bytes, after TotalSize %d\n"
                      % (offset, size, total), text.out)
        self.assertIn(b"All checks passed.\n", text.out)

    def test_damage_after_signing_fails_verify_and_inspect_alike(self):
        data = self.read("signed.exe")
        entry, offset, size = certificate_entry(data)
        total = read_table(self.signed).TotalSize

        def flipped(at):
            changed = bytearray(data)
            changed[at] ^= 0x01
            return bytes(changed)

        def moved_before_the_data():
            changed = bytearray(data)
            struct.pack_into("<I", changed, entry, offset - 4096)
            return bytes(changed)

        cases = [
            ("cut short", data[:-100],
             "the certificate table (file offset %d, %d bytes) runs past the end of the file"
             % (offset, size)),
            ("bytes appended", data + b"\0" * 8,
             "8 bytes follow the certificate table (file offset %d, %d bytes)" % (offset, size)),
            ("a byte of the loader's code", flipped(0x600), "the PE checksum is "),
            ("a byte of the program block", flipped(total - 50), "program block at "),
            ("the table's place inside the installer data", moved_before_the_data(),
             "the certificate table (file offset %d, %d bytes) starts before the installer data "
             "ends at TotalSize %d" % (offset - 4096, size, total)),
        ]
        for name, damaged, reason in cases:
            with self.subTest(name):
                path = self.write("damaged.exe", damaged)
                self.assertFalse(verify(path, self.cert), "osslsigncode verify accepted it")
                run = kesh("inspect", "-q", path)
                self.assertEqual(run.code, 1)
                self.assertTrue(run.err.decode().startswith("kesh: %s: %s" % (path, reason)),
                                run.err)

    def test_a_loader_signed_before_packing_is_refused(self):
        signed_loader = self.path("signed-loader.exe")
        sign(LOADER, signed_loader, self.cert, self.key)
        built = pack(self.scratch, name="late.exe", program_path=self.program)
        installer = self.path("late-signed.exe")
        done = kesh("pack", "--loader", signed_loader, "--program", self.program,
                    "--setup", self.path("late.exe.ini"), "--out", installer)
        self.assertEqual((done.code, done.err.decode()),
                         (1, "kesh: %s: is signed (it has a certificate table), and packing would "
                             "break the signature: pack with the unsigned loader and sign the "
                             "installer afterwards\n" % signed_loader))
        self.assertFalse(os.path.exists(installer))
        # Such a file, made by another tool: the signed loader with the
        # installer data behind it, the table's offsets moved along.
        with open(signed_loader, "rb") as f:
            signed = f.read()
        table = read_table(built)
        shift = len(signed) - os.path.getsize(LOADER)
        self.write("late-signed.exe", signed + self.read("late.exe")[os.path.getsize(LOADER):])
        fields = dict(table.fields)
        for name in ("TotalSize", "ProgramOffset", "SetupDataOffset", "FilesOffset"):
            fields[name] += shift
        del fields["TableCrc"]
        patch_table(installer, signature=table.signature, **fields)
        self.assertFalse(verify(installer, self.cert))
        run = kesh("inspect", "--json", installer)
        self.assertEqual(run.code, 1)
        report = json.loads(run.out)
        self.assertFalse(report["signature"]["after_total_size"])
        self.assertIn("sign the installer after packing, not the loader", report["fault"])
        self.assertEqual(os.path.getsize(signed_loader), report["signature"]["offset"]
                         + report["signature"]["size"], "the loader's own table")


if __name__ == "__main__":
    unittest.main()
