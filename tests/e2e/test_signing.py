"""A signed installer under Wine: packed by kesh, signed with osslsigncode
and a throw-away certificate, it verifies, passes kesh inspect, and runs
exactly like the same installer unsigned: the same boxes, the same command
line for the setup program, the same exit code, nothing left behind."""

import os
import re
import shutil
import subprocess
import unittest

import harness
from harness import pack, program
from run_fixtures import PROMPT, RunTestCase, expected_command_line, file_crc


def make_certificate(folder):
    cert, key = os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=test",
                    "-days", "2", "-keyout", key, "-out", cert], check=True, capture_output=True)
    return cert, key


class SignedInstallerTest(RunTestCase):
    def run_as_user(self, installer, script):
        """One run with the prompt answered Yes; what the user and the setup
        program saw, with the window handle and the temporary name, which
        every run has anew, taken out of the command line."""
        tail = b'/Dir="C:\\My App" /x'
        result = self.run_script(installer, script, args=tail, answers=["yes"])
        self.assert_finished(result)
        self.assert_clean(result)
        start = result.standin_start()
        self.assertIsNotNone(start, "the setup program did not run")
        line = bytes.fromhex(start["cmdline"])
        self.assertEqual(line, expected_command_line(result, installer, tail))
        line = line.replace(b"$%X" % start["window"], b"$WINDOW")
        line = re.sub(rb"ke-[0-9A-V]{5}\.tmp", b"ke-NAME.tmp", line)
        return ([box.shown for box in result.boxes], result.exit_code, line,
                (start["size"], start["crc"] & 0xFFFFFFFF), result.standin_results())

    def test_a_signed_installer_runs_like_the_unsigned_one(self):
        work = self.workspace.work
        cert, key = make_certificate(work)
        built = pack(self.workspace, name="built.exe", program_path=program("standin"))
        signed = self.workspace.path("signed.exe")
        done = subprocess.run(["osslsigncode", "sign", "-certs", cert, "-key", key, "-in", built,
                               "-out", signed], capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertGreater(os.path.getsize(signed), os.path.getsize(built))
        verified = subprocess.run(["osslsigncode", "verify", "-CAfile", cert, signed],
                                  capture_output=True, text=True)
        self.assertEqual(verified.returncode, 0, verified.stdout + verified.stderr)
        inspected = subprocess.run([harness.KESH_TOOL, "inspect", signed], capture_output=True)
        self.assertEqual(inspected.returncode, 0, inspected.stderr)
        self.assertIn(b"Certificate table  file offset ", inspected.stdout)

        # Both run from the same path, so that their command lines compare.
        installer = self.workspace.path("setup.exe")
        seen = {}
        for name, source in (("unsigned", built), ("signed", signed)):
            shutil.copyfile(source, installer)
            seen[name] = self.run_as_user(installer, "exit:7")
        self.assertEqual(seen["signed"], seen["unsigned"])
        boxes, exit_code, _, received, _ = seen["signed"]
        self.assertEqual(boxes, [PROMPT])
        self.assertEqual(exit_code, 7)
        self.assertEqual(received, (os.path.getsize(program("standin")), file_crc(program("standin"))))


if __name__ == "__main__":
    unittest.main()
