"""A hostile process of the same user against the loader: between the check
of the written program and its start, it renames the program's directory
away and puts a directory of its own at the same path, with its own program
under the program's name. The loader holds the directory until the setup
program has started, so in no run does the racer's program start: each run
ends in a box or runs the real program.

The racer (programs/racer.cpp) starts the installer itself, round after
round, and waits for each run to end before the next, so it can remove what
it planted once the loader is gone; every run still has to leave TMP empty."""

import os

from harness import pack, program, read_json_lines, windows_path
from run_fixtures import RunTestCase, padded_standin

ROUNDS = 30
PLANTED_EXIT_CODE = 77
ERROR_SHARING_VIOLATION = 32


class DirectorySwapTest(RunTestCase):
    def test_a_directory_put_in_place_of_the_programs_never_has_its_program_started(self):
        installer = pack(self.workspace, program_path=padded_standin(self.workspace, 1))
        log = self.workspace.path("racer.jsonl")
        marker = self.workspace.path("planted-ran.txt")
        moved = self.workspace.path("moved")
        os.mkdir(moved)
        command = b'"%s" %d "%s" "%s" "%s"' % (
            windows_path(program("racer")).encode(), ROUNDS, windows_path(log).encode(),
            windows_path(moved).encode(), windows_path(installer).encode())
        result = self.workspace.run(command, default="ok", timeout=300,
                                    env={"KESH_RACE_MARKER": windows_path(marker),
                                         "KESH_STANDIN_SCRIPT": "exit:0"})
        self.assert_finished(result)
        self.assertEqual(result.exit_code, 0, "the racer itself failed")
        rounds = read_json_lines(log)
        self.assertEqual(len(rounds), ROUNDS, rounds)
        self.assertFalse(os.path.exists(marker), "the racer's program ran: %r" % rounds)
        self.assertEqual([r for r in rounds if r["exit_code"] == PLANTED_EXIT_CODE], [])
        self.assertEqual([r for r in rounds if not r["write_seen"]], [],
                         "the racer missed the end of the write")
        # Every run either showed its box or ran the real program to its end.
        starts = [e for e in result.standin if e["event"] == "start"]
        ran = [r for r in rounds if r["exit_code"] == 0]
        self.assertEqual(len(ran), len(starts), rounds)
        self.assertEqual(len(result.boxes), ROUNDS - len(ran), rounds)
        self.assertTrue(all(box.answer == "ok" for box in result.boxes), result.boxes)
        # The racer did reach the directory while the loader held it.
        self.assertTrue(any(r["refused_with"] == ERROR_SHARING_VIOLATION for r in rounds), rounds)
