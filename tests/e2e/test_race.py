"""A hostile process of the same user against the loader: between the check
of the written program and its start, it renames a folder on the program's
path away (the program's directory, TMP, or TMP's parent) and rebuilds the
path with folders of its own, with its own program under the program's
name. The loader holds the directory until the setup program has started,
and checks that the image the system started is the file it wrote, so in
no run does the racer's program start: each run ends in a box or runs the
real program.

The racer (programs/racer.cpp) starts the installer itself, round after
round, and waits for each run to end before the next, so it can remove what
it planted once the loader is gone; every run still has to leave TMP empty."""

import os

from harness import list_tree, pack, program, read_json_lines, windows_path
from run_fixtures import RunTestCase, padded_standin

ROUNDS = 30
PLANTED_EXIT_CODE = 77
ERROR_SHARING_VIOLATION = 32
# The box of a started image that is not the file written; the boxes of a
# program file that the rename took away before it was opened again, and of
# a start on a path that the racer had not rebuilt yet.
CHANGED_FILE_BOX = b"Could not extract the setup program. Error 1006: "
EXTRACT_FAILED_BOX = b"Could not extract the setup program. Error "
START_FAILED_BOX = b"Could not start the setup program. Error "


class RacerTestCase(RunTestCase):
    def run_racer(self, installer, mode, rounds, tmp=None):
        """Runs the racer for `rounds` runs of the installer in `mode`, with
        TMP the workspace's unless given; returns the run's result, the
        rounds and the folder the racer moves things to."""
        log = self.workspace.path("racer.jsonl")
        moved = self.workspace.path("moved")
        os.mkdir(moved)
        env = {"KESH_RACE_MARKER": windows_path(self.marker()), "KESH_STANDIN_SCRIPT": "exit:0"}
        if tmp:
            env.update(TMP=windows_path(tmp), TEMP=windows_path(tmp))
        command = b'"%s" %d "%s" "%s" "%s" %s' % (
            windows_path(program("racer")).encode(), rounds, windows_path(log).encode(),
            windows_path(moved).encode(), windows_path(installer).encode(), mode)
        result = self.workspace.run(command, default="ok", timeout=600, env=env)
        self.assert_finished(result)
        self.assertEqual(result.exit_code, 0, "the racer itself failed")
        rounds_seen = read_json_lines(log)
        self.assertEqual(len(rounds_seen), rounds, rounds_seen)
        return result, rounds_seen, moved

    def marker(self):
        return self.workspace.path("planted-ran.txt")

    def swap_after_the_write(self, mode, tmp=None):
        """The racer's swaps once the program is written: its program never
        runs, and every run either ran the real program to its end or showed
        one box, answered, and exited 1."""
        installer = pack(self.workspace, program_path=padded_standin(self.workspace, 1))
        result, rounds, _ = self.run_racer(installer, mode, ROUNDS, tmp)
        self.assertFalse(os.path.exists(self.marker()), "the racer's program ran: %r" % rounds)
        self.assertEqual([r for r in rounds if r["exit_code"] == PLANTED_EXIT_CODE], [])
        # On a machine of two cores the loader can now and then write and
        # start before the racer looks again: a few rounds may go unraced,
        # never most of them.
        missed = [r for r in rounds if not r["write_seen"]]
        self.assertLessEqual(len(missed), ROUNDS // 10, "the racer missed the end of the write")
        starts = [e for e in result.standin if e["event"] == "start"]
        ran = [r for r in rounds if r["exit_code"] == 0]
        self.assertEqual(len(ran), len(starts), rounds)
        self.assertEqual([r for r in rounds if r["exit_code"] not in (0, 1)], [], rounds)
        self.assertEqual(len(result.boxes), ROUNDS - len(ran), rounds)
        self.assertTrue(all(box.answer == "ok" for box in result.boxes), result.boxes)
        self.assertTrue(all(box.text.startswith((EXTRACT_FAILED_BOX, START_FAILED_BOX))
                            for box in result.boxes), result.boxes)
        return result, rounds


class DirectorySwapTest(RacerTestCase):
    def test_a_directory_put_in_place_of_the_programs_never_has_its_program_started(self):
        _, rounds = self.swap_after_the_write(b"folder")
        # The racer did reach the directory while the loader held it.
        self.assertTrue(any(r["refused_with"] == ERROR_SHARING_VIOLATION for r in rounds), rounds)


class AncestorSwapTest(RacerTestCase):
    """Wine lets the folders above a held directory be renamed; Windows does
    not. Each test renames one of them in every round and rebuilds the path
    below it."""

    def swap_an_ancestor(self, mode, tmp_parts):
        tmp = self.workspace.path(os.path.join(*tmp_parts))
        os.makedirs(tmp)
        result, rounds = self.swap_after_the_write(mode, tmp)
        # The racer rebuilt the path before some of the starts, and some
        # runs found the changed file. Nothing is left in the rebuilt TMP
        # once the racer has removed what of its own the clean-up left.
        self.assertTrue(any(r["planted"] for r in rounds), rounds)
        self.assertTrue(any(box.text.startswith(CHANGED_FILE_BOX) for box in result.boxes),
                        result.boxes)
        self.assertEqual(list_tree(tmp), [])

    def test_tmp_renamed_and_rebuilt_never_has_the_racers_program_started(self):
        self.swap_an_ancestor(b"tmp", ["ancestors", "tmp"])

    def test_the_parent_of_tmp_renamed_and_rebuilt_never_has_the_racers_program_started(self):
        self.swap_an_ancestor(b"parent", ["ancestors", "parent", "tmp"])


class DirectoryMakingRaceTest(RacerTestCase):
    """A racer that renames each ke- folder away the moment it appears in
    TMP and puts its own in its place, for the loader to write into. The
    loader makes its directory and takes its hold in one step, so the
    rename is refused every time: the program never runs from a folder the
    loader did not make, and no folder of the loader's is left anywhere."""

    TRIES = 200

    def test_a_folder_put_in_place_of_the_new_directory_is_never_used(self):
        # A program of a megabyte takes the loader some milliseconds to decode
        # between the making of the directory and the write: the racer meets
        # the held directory then, however quiet the machine.
        installer = pack(self.workspace, program_path=padded_standin(self.workspace, 1))
        result, rounds, moved = self.run_racer(installer, b"made", self.TRIES)
        self.assertEqual([r for r in rounds if r["renamed"]], [], "a directory was moved away")
        self.assertEqual([r for r in rounds if r["exit_code"] != 0], [], rounds)
        self.assertEqual(len([e for e in result.standin if e["event"] == "start"]), self.TRIES)
        self.assertEqual(result.boxes, [])
        # The racer did reach the folder between its making and the write.
        self.assertTrue(any(r["refused_with"] == ERROR_SHARING_VIOLATION for r in rounds), rounds)
        self.assertEqual(list_tree(moved), [], "the loader left a folder behind")
