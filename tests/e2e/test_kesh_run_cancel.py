"""kesh run as a CI job cancels it: SIGINT and SIGTERM end the run as its
timeout does, with its report; after SIGKILL, of kesh alone or of its whole
process group, nothing of the run goes on, and the next run in the prefix
finds the Windows version and the runs' folder as they were before. Runs
that set a Windows version in one prefix take turns."""

import os
import signal
import subprocess
import time
import unittest
import uuid

from harness import KESH_ON_WINDOWS, KESH_TOOL, PREFIX, pack, read_json_lines, windows_path
from test_kesh_run import (KESH_LIMIT_SECONDS, NINE_X_PROGRAM, PROMPT, WINE_ONLY, WINE_OPTIONS,
                           KeshRunTestCase, app_defaults, box, set_app_defaults)

RUNS = os.path.join(PREFIX, "drive_c", "kesh-runs")
JOURNAL = os.path.join(RUNS, "windows-version.journal")
# How long a killed run's processes may take to go.
END_LIMIT_SECONDS = 15


def marked_processes(mark):
    """Linux processes with KESH_CANCEL_MARK=mark in their environment (kesh
    and what it starts with its own environment: Xvfb, the watchdog), or
    with `mark` on their command line (Wine's processes of the run, whose
    command lines name the installer's path)."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                line = f.read().replace(b"\0", b" ").decode(errors="replace")
            with open("/proc/%s/environ" % pid, "rb") as f:
                environment = f.read().split(b"\0")
        except OSError:
            continue
        if mark in line or ("KESH_CANCEL_MARK=" + mark).encode() in environment:
            found.append((pid, line))
    return found


def run_folders():
    """The runs' folders in the prefix; none before its first run."""
    names = os.listdir(RUNS) if os.path.isdir(RUNS) else []
    return sorted(name for name in names if name.startswith("run-"))


@unittest.skipIf(KESH_ON_WINDOWS, WINE_ONLY)
class CancelTest(KeshRunTestCase):
    def setUp(self):
        super().setUp()
        self.mark = uuid.uuid4().hex
        # The installer's path carries the mark into Wine's command lines.
        self.installer = pack(self.workspace, name="cancel-%s.exe" % self.mark)
        self.image = os.path.basename(self.installer)
        self.addCleanup(set_app_defaults, self.image, None)

    def start(self, *options, script="wait:60000"):
        """kesh run in a process group and session of its own, as a CI
        runner starts a job; returns once the setup program is running.
        Without TMP, the setup program's path tells the branch the loader
        took: the Windows folder on the 9x one, the profile on NT's."""
        self._reports = getattr(self, "_reports", 0) + 1
        report = self.workspace.path("standin-cancel%d.jsonl" % self._reports)
        command = [KESH_TOOL, "run", *WINE_OPTIONS, "--json", "--timeout", "120", "--tmp", "unset",
                   "--env", "KESH_STANDIN_REPORT=" + windows_path(report),
                   "--env", "KESH_STANDIN_SCRIPT=" + script, *options, self.installer]
        process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, start_new_session=True,
                                   env=dict(os.environ, KESH_CANCEL_MARK=self.mark))
        deadline = time.monotonic() + KESH_LIMIT_SECONDS
        while not [e for e in read_json_lines(report) if e["event"] == "start"]:
            if process.poll() is not None or time.monotonic() > deadline:
                process.kill()
                self.fail("the setup program did not start: %r" % (process.communicate(),))
            time.sleep(0.1)
        return process, report

    def assert_nothing_left_running(self):
        deadline = time.monotonic() + END_LIMIT_SECONDS
        while marked_processes(self.mark) and time.monotonic() < deadline:
            time.sleep(0.2)
        self.assertEqual(marked_processes(self.mark), [], "processes of the run are left")

    def test_sigint_and_sigterm_end_the_run_as_the_timeout_does(self):
        before = {"Version": "winxp", "Other": "kept"}
        for name in ("SIGINT", "SIGTERM"):
            with self.subTest(name):
                set_app_defaults(self.image, before)
                started = self.start("--windows-version", "win95", "--screenshots",
                                     self.workspace.path("shots"))
                # As a CI runner cancels a job: the whole process group.
                os.killpg(started[0].pid, getattr(signal, name))
                run = self.finish(started)
                self.assertEqual(run.status, 1, run.err)
                reason = ("%s: the run was interrupted by %s: the installer and every process "
                          "it started were ended" % (self.installer, name))
                self.assertEqual(run.err, "kesh: %s\n" % reason)
                report = run.report
                self.assertEqual((report["error"], report["ended"], report["exit_code"]),
                                 (reason, "interrupted", None))
                self.assertEqual(report["boxes"][0]["answer"], "yes")
                self.assertRegex(report["setup_program"]["path"], NINE_X_PROGRAM)
                self.assertIsNone(report["setup_program"]["exit_code"])
                self.assert_nothing_left_running()
                self.assertEqual(run_folders(), [])
                self.assertFalse(os.path.exists(JOURNAL))
                self.assertEqual(app_defaults(self.image), before)

    def test_after_sigkill_the_next_run_finds_the_prefix_as_it_was(self):
        cases = [("the whole process group", lambda pid: os.killpg(pid, signal.SIGKILL), None),
                 ("kesh alone", lambda pid: os.kill(pid, signal.SIGKILL), {"Version": "winxp"})]
        for name, kill, before in cases:
            with self.subTest(name):
                set_app_defaults(self.image, before)
                self.assertEqual(run_folders(), [])
                process, _ = self.start("--windows-version", "win95", "--screenshots",
                                        self.workspace.path("shots"))
                kill(process.pid)
                process.communicate(timeout=KESH_LIMIT_SECONDS)
                # Xvfb, keshrun and the installer's tree end with kesh.
                self.assert_nothing_left_running()
                # The dead run left its folder and its journal...
                self.assertEqual(len(run_folders()), 1)
                self.assertTrue(os.path.exists(JOURNAL))
                # ... which the next run in the prefix removes and restores
                # before its installer starts: it runs on the NT branch.
                run = self.kesh_run(self.installer, "--tmp", "unset")
                self.assert_report(run, 0, [box(PROMPT, "yes")], left_behind=None)
                self.assertRegex(run.report["setup_program"]["path"], r"^C:\\users\\")
                self.assertEqual(run.report["notes"], [
                    "the Windows version that a run killed before its end had set in this prefix "
                    "was put back first"])
                self.assertEqual(app_defaults(self.image), before)
                self.assertEqual(run_folders(), [])
                self.assertFalse(os.path.exists(JOURNAL))

    def test_a_damaged_journal_fails_one_run_and_is_kept_aside(self):
        os.makedirs(RUNS, exist_ok=True)
        damaged = JOURNAL + ".damaged"
        self.addCleanup(lambda: os.path.exists(damaged) and os.remove(damaged))
        with open(JOURNAL, "wb") as f:
            f.write(b"key 4e4f\ncreated 2\n")
        run = self.kesh_run(self.installer, "--tmp", "unset")
        reason = ("%s: the journal of a killed run's Windows version, "
                  "C:\\kesh-runs\\windows-version.journal in the prefix, is damaged: it is kept as "
                  "windows-version.journal.damaged, and the version key it names is left as it is"
                  % self.installer)
        self.assertEqual((run.status, run.err, run.report["error"]), (1, "kesh: %s\n" % reason, reason))
        self.assertFalse(os.path.exists(JOURNAL))
        with open(damaged, "rb") as f:
            self.assertEqual(f.read(), b"key 4e4f\ncreated 2\n")
        self.assertEqual(run_folders(), [])
        again = self.kesh_run(self.installer, "--tmp", "unset")
        self.assert_report(again, 0, [box(PROMPT, "yes")], left_behind=None)
        self.assertEqual(again.report["notes"], [])

    def test_runs_that_set_versions_take_turns_and_leave_the_key_as_it_was(self):
        before = {"Version": "winxp"}
        set_app_defaults(self.image, before)
        # The second would end last: had it not waited, it would put back
        # the first one's win95 after the first had put back winxp.
        first = self.start("--windows-version", "win95", script="wait:2000;exit:0")
        second = self.start_kesh(self.installer, "--windows-version", "win98", "--tmp", "unset",
                                 script="wait:4000;exit:0")
        first, second = self.finish(first), self.finish(second)
        self.assertEqual(app_defaults(self.image), before)
        for run in (first, second):
            self.assertEqual(run.report["boxes"], [box(PROMPT, "yes")])
            self.assertRegex(run.report["setup_program"]["path"], NINE_X_PROGRAM)
        self.assertEqual(first.err, "")
        self.assertEqual(second.err, "kesh: waiting for another run in %s that sets a Windows "
                                     "version to end\n" % PREFIX)


if __name__ == "__main__":
    unittest.main()
