"""The setup program's side, seen through the stand-in: what it receives,
that it is extracted byte for byte, what the loader window answers, and
the restart that comes after the extracted files are gone."""

import json
import ntpath
import os
import re
import subprocess
import time
import unittest
import zlib

from harness import (LoaderTestCase, pack, program, read_table, wine_environment,
                     windows_path)


class StandInTest(LoaderTestCase):
    def run_standin(self, installer, script, args=b"/SP-", **options):
        return self.workspace.run_loader(installer, args=args,
                                         env={"KESH_STANDIN_SCRIPT": script},
                                         **options)

    def test_the_setup_program_gets_its_command_line_and_exit_code(self):
        installer = pack(self.workspace)
        table = read_table(installer)
        result = self.run_standin(installer, "exit:5", args=b'/SP- "a b" c')
        self.assertEqual((result.exit_code, result.boxes), (5, []))
        self.assert_clean(result)
        start = result.standin_start()
        path = bytes.fromhex(start["path"])
        expected = (b'"' + re.escape(path) + rb'" /SL4 \$([0-9A-F]+) "' +
                    re.escape(windows_path(installer).encode()) +
                    b'" %d %d /SP- "a b" c' % (table.SetupDataOffset, table.FilesOffset))
        command_line = bytes.fromhex(start["cmdline"])
        match = re.fullmatch(expected, command_line)
        self.assertIsNotNone(match, command_line)
        self.assertEqual(int(match.group(1), 16), start["window"])
        self.assertEqual((start["is_window"], bytes.fromhex(start["window_title"])),
                         (1, b"KeshSetupLdrWindow"))
        # A ke-*.tmp file in a ke-*.tmp directory right under TMP.
        tmp = windows_path(self.workspace.tmp).encode()
        self.assertEqual(ntpath.dirname(ntpath.dirname(path)).lower(), tmp.lower())
        for part in (ntpath.basename(path), ntpath.basename(ntpath.dirname(path))):
            self.assertRegex(part.lower(), rb"^ke-.*\.tmp$")

    def test_an_empty_tail_leaves_one_space_after_the_files_offset(self):
        installer = pack(self.workspace, no_startup_prompt=1)
        table = read_table(installer)
        result = self.run_standin(installer, "", args=b"")
        self.assertEqual(result.exit_code, 0)
        self.assertTrue(bytes.fromhex(result.standin_start()["cmdline"]).endswith(
            b'" %d %d ' % (table.SetupDataOffset, table.FilesOffset)))

    def test_large_programs_are_extracted_byte_for_byte(self):
        with open(program("standin"), "rb") as f:
            standin = f.read()
        # Appended bytes leave the program runnable: noise that compresses
        # badly, then a long run that compresses well.
        padding = bytes((i * 2654435761 >> 13) & 0xFF for i in range(1 << 20)) + bytes(3 << 20)
        padded = self.workspace.path("padded.exe")
        with open(padded, "wb") as f:
            f.write(standin + padding)
        installer = pack(self.workspace, program_path=padded)
        result = self.run_standin(installer, "exit:0")
        self.assertEqual(result.exit_code, 0)
        start = result.standin_start()
        self.assertEqual((start["size"], start["crc"]), (len(standin + padding), zlib.crc32(standin + padding)))
        self.assert_clean(result)

    def test_the_loader_window_answers_the_control_messages(self):
        installer = pack(self.workspace)
        script = "control:12345;lang:0;lang:1;lang:-1;queryend;postquit;wait:300;exit:7"
        result = self.run_standin(installer, script)
        # Posting WM_QUIT to the loader's thread does not end its wait.
        self.assertEqual(result.exit_code, 7)
        self.assertEqual(result.standin_results(),
                         [("control:12345", 0), ("lang:0", 0), ("lang:1", 0), ("lang:-1", 0),
                          ("queryend", 0), ("postquit", 1), ("wait:300", 0), ("exit:7", 7)])
        self.assertEqual(result.boxes, [])
        self.assert_clean(result)


class RestartTest(LoaderTestCase):
    """The loader's restart ends in wineboot --end-session, which asks the
    windows of the prefix; the observer refuses, so nothing else is ended."""

    def start_observer(self):
        log = self.workspace.path("observer.jsonl")
        process = subprocess.Popen(
            ["wine", program("observer"), windows_path(log), windows_path(self.workspace.tmp), "20000"],
            env=wine_environment(), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        self.addCleanup(self.stop, process)
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            if os.path.exists(log):
                with open(log, "rb") as f:
                    if b"ready" in f.read():
                        return process, log
            time.sleep(0.05)
        self.fail("the observer did not start")

    @staticmethod
    def stop(process):
        try:
            process.wait(timeout=25)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()

    def test_the_restart_comes_after_the_extracted_files_are_gone(self):
        process, log = self.start_observer()
        installer = pack(self.workspace)
        result = self.workspace.run_loader(installer, args=b"/SP-",
                                           env={"KESH_STANDIN_SCRIPT": "restart;restart;exit:0"})
        self.assertEqual((result.exit_code, result.boxes), (0, []))
        self.assertEqual(result.standin_results(), [("restart", 1), ("restart", 1), ("exit:0", 0)])
        self.stop(process)
        with open(log, "rb") as f:
            events = [json.loads(line) for line in f.read().splitlines()]
        queries = [e for e in events if e["event"] == "queryendsession"]
        self.assertEqual(len(queries), 1, events)
        self.assertEqual(queries[0]["entries"], [])
        # The refusal stands: the session is told it does not end.
        self.assertNotIn(1, [e["ending"] for e in events if e["event"] == "endsession"])
        self.assert_clean(result)


if __name__ == "__main__":
    unittest.main()
