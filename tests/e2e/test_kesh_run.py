"""kesh run as a setup author uses it: kesh as a process, trying installers
packed here in the test prefix of this suite's arch, and its report held
against what the loader shows and what the stand-in setup program itself
says it received."""

import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from harness import (BUILT_IN_CORRUPT_TEXT, ENGLISH, KESH_ON_WINDOWS, KESH_TOOL, PREFIX, SUDO, WINEARCH,
                     Language, LoaderTestCase, pack, patch_table, program, read_json_lines,
                     read_table, standin_results, start_observer, system_text, wine_environment,
                     windows_path)

PROMPT_TEXT = "This will install My Program. Do you wish to continue?"
PROMPT = {"caption": "Setup", "text": PROMPT_TEXT, "buttons": ["yes", "no"]}
ANSI = "cp1252"  # the code page of the runs here (C.UTF-8 and de_DE.UTF-8)
# What a run may cost at most here, Wine's start included.
KESH_LIMIT_SECONDS = 90
# How long a setup program of two runs at once waits for the other's.
MEETING_MS = 60000
# kesh run under Wine picks the prefix; kesh.exe runs the installer natively
# in the prefix it runs in itself (tests/kesh/wine-kesh: this suite's).
WINE_OPTIONS = [] if KESH_ON_WINDOWS else ["--arch", WINEARCH, "--prefix", PREFIX]
# The folder of a run as the setup program sees it: under the prefix's
# drive C:, or natively under the user's temporary folder.
RUN_FOLDER = (r"^C:\\users\\[^\\]+\\Temp\\kesh-runs\\run-[0-9]+-[0-9]+" if KESH_ON_WINDOWS
              else r"^C:\\kesh-runs\\run-\w{6}")
WINE_ONLY = "kesh.exe runs installers natively: no prefix, no Wine, the user's own language"
UNDER_WINE = "" if KESH_ON_WINDOWS else " under Wine"  # where kesh says the installer ran


class KeshRun:
    def __init__(self, done, standin):
        self.status = done.returncode
        self.err = done.stderr.decode(errors="replace")
        self.report = json.loads(done.stdout) if done.stdout.strip() else None
        self.standin = standin   # the stand-in's own report lines

    def standin_start(self):
        starts = [e for e in self.standin if e["event"] == "start"]
        return starts[0] if len(starts) == 1 else None


class KeshRunTestCase(LoaderTestCase):
    def start_kesh(self, installer, *options, args=(), script="exit:0", env=None, cwd=None):
        """Starts kesh run on this suite's prefix; the stand-in reports to a
        file of the workspace and plays `script` (none: no script), both
        given with --env.
        `env` is added to kesh's own environment."""
        self._reports = getattr(self, "_reports", 0) + 1
        report = self.workspace.path("standin-kesh%d.jsonl" % self._reports)
        environment = dict(os.environ)
        environment.update(env or {})
        command = [KESH_TOOL, "run", *WINE_OPTIONS, "--json",
                   "--env", "KESH_STANDIN_REPORT=" + windows_path(report)]
        if script is not None:
            command += ["--env", "KESH_STANDIN_SCRIPT=" + script]
        command += [*options, installer]
        if args:
            command += ["--", *args]
        process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, env=environment, cwd=cwd)
        return process, report

    def finish(self, started):
        process, report = started
        try:
            out, err = process.communicate(timeout=KESH_LIMIT_SECONDS)
        except subprocess.TimeoutExpired:
            process.kill()
            raise AssertionError("kesh run did not end")
        return KeshRun(subprocess.CompletedProcess(process.args, process.returncode, out, err),
                       read_json_lines(report))

    def kesh_run(self, installer, *options, **keywords):
        return self.finish(self.start_kesh(installer, *options, **keywords))

    def assert_report(self, run, exit_code, boxes, status=0, left_behind=(), code_pages=True):
        self.assertEqual(run.status, status, run.err)
        self.assertEqual(run.report["exit_code"], exit_code)
        self.assertEqual(run.report["boxes"] if code_pages else without_code_pages(run.report["boxes"]),
                         boxes if code_pages else without_code_pages(boxes))
        self.assertEqual(run.report["left_behind"],
                         list(left_behind) if left_behind is not None else None)
        self.assertEqual((run.report["error"], run.report["survivors"],
                          run.report["restart_requested"]), (None, [], False))


def box(fields, answer, error=False, code_page=0):
    """A box of the report; the loader's boxes come from the one English
    entry, of code page 0, unless told otherwise."""
    return dict(fields, answer=answer, error=error, code_page=code_page)


def without_code_pages(boxes):
    """Boxes of a damaged installer: its languages are known to kesh only as
    far as its inspection reads them, so their code pages are left out."""
    return [{k: v for k, v in b.items() if k != "code_page"} for b in boxes]


DAMAGED_BOX = box({"caption": "Setup Error", "text": "Setup files damaged.", "buttons": ["ok"]},
                  "ok", error=True)


APP_DEFAULTS = "HKCU\\Software\\Wine\\AppDefaults\\"


def app_defaults(image):
    """The values of Wine's per-program key for the file name `image` in
    this suite's prefix, as {name: data}; None when there is no key."""
    done = subprocess.run(["wine", "reg", "query", APP_DEFAULTS + image], capture_output=True,
                          env=wine_environment(), stdin=subprocess.DEVNULL)
    if done.returncode != 0:
        return None
    values = {}
    for line in done.stdout.decode(errors="replace").splitlines():
        fields = line.strip().split("    ")
        if line.startswith("    ") and len(fields) == 3:
            values[fields[0]] = fields[2]
    return values


def set_app_defaults(image, values):
    """Makes the key of `image` hold exactly `values`, or removes it (None)."""
    key = APP_DEFAULTS + image
    quiet = dict(capture_output=True, env=wine_environment(), stdin=subprocess.DEVNULL)
    subprocess.run(["wine", "reg", "delete", key, "/f"], **quiet)
    if values is None:
        return
    subprocess.run(["wine", "reg", "add", key, "/f"], check=True, **quiet)
    for name, data in values.items():
        subprocess.run(["wine", "reg", "add", key, "/v", name, "/d", data, "/f"], check=True, **quiet)


NINE_X_PROGRAM = r"^C:\\windows\\ke-[0-9A-V]{5}\.tmp\\ke-[0-9A-V]{5}\.tmp$"


def processes_naming(*names):
    """Linux processes whose command line holds one of `names` (Wine shows
    a Windows process with its program's path)."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                line = f.read().replace(b"\0", b" ").decode(errors="replace")
        except OSError:
            continue
        if any(name in line for name in names):
            found.append((pid, line))
    return found


class PromptTest(KeshRunTestCase):
    def test_yes_starts_the_setup_program_with_the_args_as_given(self):
        installer = pack(self.workspace)
        args = ["/LOG", '"/DIR=C:\\Program Files\\My App"', "/x=\u00e4", "tail"]
        run = self.kesh_run(installer, args=args, script="exit:7")
        self.assert_report(run, 7, [box(PROMPT, "yes")])
        # kesh joins its ARGS with blanks; kesh.exe passes the tail of the
        # command line that Wine made of them, quoted as the C runtime
        # splits it back into the same arguments.
        tail = subprocess.list2cmdline(args) if KESH_ON_WINDOWS else " ".join(args)
        program = run.report["setup_program"]
        self.assertEqual(program["exit_code"], 7)
        self.assertTrue(program["command_line"].endswith(" " + tail),
                        program["command_line"])
        # What was observed from outside is what the stand-in itself got,
        # and the stand-in ran without a debugger.
        start = run.standin_start()
        self.assertIsNotNone(start, "the stand-in did not run")
        self.assertEqual(program["command_line"].encode(ANSI), bytes.fromhex(start["cmdline"]))
        self.assertEqual(program["path"].encode(ANSI), bytes.fromhex(start["path"]))
        self.assertEqual(start["debugger_present"], 0)
        table = read_table(installer)
        self.assertEqual(program["command_line"],
                         '"%s" /SL4 $%X "%s" %d %d %s' % (
                             program["path"], start["window"], windows_path(installer),
                             table.SetupDataOffset, table.FilesOffset, tail))
        self.assertRegex(program["path"], RUN_FOLDER + r"\\tmp\\ke-[0-9A-V]{5}\.tmp"
                                                       r"\\ke-[0-9A-V]{5}\.tmp$")
        self.assertGreater(run.report["seconds"], 0)

    def test_a_normal_run_reports_each_documented_field(self):
        # Each field of the README's table by name, so that fields added
        # later leave this test as it is.
        installer = pack(self.workspace)
        cases = [
            # name, --answer, the stand-in's script, exit code, the setup program ran
            ("Yes: the setup program's exit code", "yes", "exit:7", 7, True),
            ("No: exit code 2 and no setup program", "no", "exit:7", 2, False),
        ]
        for name, answer, script, exit_code, ran in cases:
            with self.subTest(name):
                run = self.kesh_run(installer, "--answer", answer, script=script)
                self.assertEqual(run.status, 0, run.err)
                report = run.report
                self.assertEqual(report["exit_code"], exit_code)
                self.assertIsNone(report["ended"])
                fields = ("caption", "text", "buttons", "answer")
                self.assertEqual([{key: shown[key] for key in fields} for shown in report["boxes"]],
                                 [{key: box(PROMPT, answer)[key] for key in fields}])
                self.assertEqual(report["left_behind"], [])
                self.assertIsInstance(report["seconds"], float)
                self.assertTrue(0 < report["seconds"] < KESH_LIMIT_SECONDS, report["seconds"])
                program = report["setup_program"]
                if not ran:
                    self.assertIsNone(program)
                    self.assertIsNone(run.standin_start())
                    continue
                start = run.standin_start()
                self.assertIsNotNone(start, "the stand-in did not run")
                self.assertEqual(program["exit_code"], 7)
                self.assertEqual(program["path"].encode(ANSI), bytes.fromhex(start["path"]))
                self.assertEqual(program["command_line"].encode(ANSI), bytes.fromhex(start["cmdline"]))

    def test_no_ends_with_exit_code_2_and_no_setup_program(self):
        installer = pack(self.workspace)
        run = self.kesh_run(installer, "--answer", "no")
        self.assert_report(run, 2, [box(PROMPT, "no")])
        self.assertIsNone(run.report["setup_program"])
        self.assertIsNone(run.standin_start())

    def test_a_box_without_the_asked_for_button_ends_the_run(self):
        installer = pack(self.workspace)
        run = self.kesh_run(installer, "--answer", "cancel")
        self.assertEqual(run.status, 1)
        self.assertEqual(run.err, 'kesh: %s: ended at a box without a "cancel" button\n' % installer)
        self.assertEqual((run.report["exit_code"], run.report["ended"]), (None, "unanswerable"))
        self.assertEqual(run.report["boxes"], [box(PROMPT, None)])
        self.assertIsNone(run.standin_start())
        self.assertEqual(run.report["survivors"], [])

    def test_a_damaged_installer_shows_the_corrupted_box(self):
        installer = pack(self.workspace)
        patch_table(installer, ProgramCrc=read_table(installer).ProgramCrc ^ 1)
        # The program's CRC is checked once it is decoded, after the prompt.
        run = self.kesh_run(installer, "--expect-exit", "1")
        self.assert_report(run, 1, [box(PROMPT, "yes"), DAMAGED_BOX], code_pages=False)
        self.assertIsNone(run.report["setup_program"])
        broken = self.workspace.path("broken.exe")
        with open(broken, "wb") as f:
            with open(installer, "rb") as source:
                f.write(source.read()[:-100])
        run = self.kesh_run(broken, "--answer", "no")
        self.assert_report(run, 1, [{"caption": "Error", "text": BUILT_IN_CORRUPT_TEXT.decode(),
                                     "buttons": ["ok"], "answer": "ok", "error": True}],
                           status=1, code_pages=False)

    @unittest.skipIf(KESH_ON_WINDOWS, WINE_ONLY)
    def test_lang_chooses_the_entry_by_language_detection(self):
        german = {**ENGLISH, 148: b"Installation",
                  152: b"%1 wird installiert. M\xf6chten Sie fortfahren?"}
        languages = [Language(messages=ENGLISH),
                     Language(name="Deutsch", language_id=0x0407, messages=german)]
        german_prompt = {"caption": "Installation",
                         "text": "My Program wird installiert. M\u00f6chten Sie fortfahren?",
                         "buttons": ["yes", "no"]}
        cases = [("user-interface language", 0, ["--lang", "de-DE"], german_prompt),
                 ("user locale", 1, ["--lang", "de-DE"], german_prompt),
                 ("without --lang: English", 0, [], PROMPT),
                 # en_US.UTF-8 is not among the test locales: the run is C.UTF-8's.
                 ("en-US without its Linux locale", 0, ["--lang", "en-US"], PROMPT)]
        for name, detection, options, prompt in cases:
            with self.subTest(name):
                installer = pack(self.workspace, name="lang%d.exe" % detection,
                                 language_detection=detection, languages=languages)
                run = self.kesh_run(installer, "--answer", "no", *options)
                self.assert_report(run, 2, [box(prompt, "no")])


class ExitStatusTest(KeshRunTestCase):
    def test_expect_exit(self):
        installer = pack(self.workspace)
        cases = [("matching", "exit:5", "5", 0, ""),
                 ("0 against 5", "exit:5", "0", 1, "kesh: %s: exit code 5, expected 0\n" % installer),
                 ("no expectation: any exit code", "exit:5", None, 0, "")]
        for name, script, expected, status, err in cases:
            with self.subTest(name):
                options = ["--expect-exit", expected] if expected is not None else []
                run = self.kesh_run(installer, *options, "--answer", "yes", script=script)
                self.assertEqual((run.status, run.err), (status, err))
                self.assertEqual(run.report["exit_code"], 5)
                self.assertEqual(run.report["setup_program"]["exit_code"], 5)

    def test_a_setup_program_that_never_ends_is_ended_at_the_timeout(self):
        # Time for the prompt to come up and be answered on a busy machine.
        installer = pack(self.workspace)
        run = self.kesh_run(installer, "--timeout", "10", "--expect-exit", "0",
                            script="wait:600000")
        self.assertEqual(run.status, 1)
        self.assertEqual(run.err, "kesh: %s: ended after the timeout of 10 seconds\n" % installer)
        report = run.report
        self.assertEqual((report["exit_code"], report["ended"]), (None, "timeout"))
        self.assertEqual(report["boxes"], [box(PROMPT, "yes")])
        program = report["setup_program"]
        self.assertIsNone(program["exit_code"])
        self.assertIsNotNone(run.standin_start(), "the stand-in did not run")
        # The loader could not clean up: its folder is what was left.
        name = program["path"].split("\\")
        self.assertEqual(report["left_behind"], [name[-2], name[-2] + "\\" + name[-1]])
        # Names of this run alone: the other prefix's suite may be running
        # the same test.
        self.assertEqual(processes_naming(windows_path(installer), program["path"]), [])
        self.assertGreaterEqual(report["seconds"], 3)

    def test_a_file_the_setup_program_leaves_is_reported(self):
        installer = pack(self.workspace)
        run = self.kesh_run(installer, "--expect-exit", "0", script="file:left-over.log;exit:0")
        self.assertEqual(run.status, 0, run.err)
        self.assertEqual(run.report["left_behind"], ["left-over.log"])
        self.assertEqual(run.report["exit_code"], 0)


class CodePageTest(KeshRunTestCase):
    def test_a_box_of_another_code_page_than_the_systems_is_noted(self):
        # "セットアップ" and "%1 をインストールします。続けますか?" in code page 932.
        caption = "\u30bb\u30c3\u30c8\u30a2\u30c3\u30d7".encode("cp932")
        text = "%1 \u3092\u30a4\u30f3\u30b9\u30c8\u30fc\u30eb\u3057\u307e\u3059\u3002".encode("cp932")
        japanese = {**ENGLISH, 148: caption, 152: text}
        installer = pack(self.workspace, languages=[
            Language(messages=ENGLISH),
            Language(name="Japanese", language_id=0x0411, code_page=932, messages=japanese)])
        # As a user of a code page 1252 system sees them: each byte a
        # character of 1252, where Windows gives the five bytes 1252 leaves
        # undefined the control characters of the same number.
        shown_1252 = lambda data: "".join(chr(b) if b in b"\x81\x8d\x8f\x90\x9d" else
                                          bytes([b]).decode(ANSI) for b in data)
        garbled = {"caption": shown_1252(caption), "text": shown_1252(b"My Program" + text[2:]),
                   "buttons": ["yes", "no"]}
        note = ("box 1 shows texts of code page 932 on a system of code page 1252: its users see "
                "them garbled, as Windows shows an ANSI text of another code page")
        cases = [("/Lang=Japanese", ["/Lang=Japanese"], box(garbled, "no", code_page=932), [note]),
                 ("the English entry", [], box(PROMPT, "no"), [])]
        for name, args, shown, notes in cases:
            with self.subTest(name):
                run = self.kesh_run(installer, "--answer", "no", args=args)
                self.assert_report(run, 2, [shown])
                self.assertEqual((run.report["code_page"], run.report["notes"]), (1252, notes))


class ParallelTest(KeshRunTestCase):
    def test_two_runs_at_once_answer_only_their_own_boxes(self):
        # Each setup program shows two rows of boxes, and before each row
        # waits until the other program has reached the same point: both
        # runs have boxes up in the same stretch of time, and a run that
        # answered the other's would list them. A wait that timed out (the
        # runs did not overlap) shows in the setup program's results.
        installer = pack(self.workspace)
        names = {"first": ["A%d" % i for i in range(6)], "second": ["B%d" % i for i in range(6)]}
        meeting = "kesh-parallel-%d-" % os.getpid()
        other = {"first": "second", "second": "first"}

        def script(run, texts):
            rows = [texts[:3], texts[3:]]
            actions = []
            for row, boxes in enumerate(rows):
                actions += ["signal:%s%s%d" % (meeting, run, row),
                            "await:%s%s%d:%d" % (meeting, other[run], row, MEETING_MS)]
                actions += ["box:" + text for text in boxes]
            return ";".join(actions + ["exit:4"])
        started = {run: self.start_kesh(installer, "--answer", "cancel", args=["/SP-"],
                                        script=script(run, texts))
                   for run, texts in names.items()}
        runs = {run: self.finish(process) for run, process in started.items()}
        paths = set()
        for run, texts in names.items():
            with self.subTest(run):
                standin_box = lambda text: box({"caption": "Stand-in", "text": text,
                                                "buttons": ["ok", "cancel"]}, "cancel",
                                               code_page=None)
                self.assert_report(runs[run], 4, [standin_box(text) for text in texts])
                waits = [result for action, result in standin_results(runs[run].standin)
                         if action.startswith("await:")]
                self.assertEqual(waits, [0, 0], "the runs did not overlap")
                paths.add(runs[run].report["setup_program"]["path"].split("\\tmp\\")[0])
        self.assertEqual(len(paths), 2, "the runs shared a folder")


class TreeTest(KeshRunTestCase):
    """The end of a run ends the whole tree, and a restart never reaches
    the prefix."""

    def start_observer(self, name, lifetime_ms):
        """The observer, a window of its own in the prefix: started as the
        run's child it is a survivor; started beside the run it sees any
        end-session sequence that reaches the prefix."""
        log = self.workspace.path(name + ".jsonl")
        line = '"%s" "%s" "%s" %d' % (windows_path(program("observer")), windows_path(log),
                                      windows_path(self.workspace.tmp), lifetime_ms)
        return log, line

    def test_children_left_running_are_ended_and_reported(self):
        installer = pack(self.workspace)
        for mode in ("detached", "plain"):
            with self.subTest(mode):
                log, line = self.start_observer("child-" + mode, 600000)
                run = self.kesh_run(installer, "--env", "KESH_STANDIN_CHILD=" + line,
                                    script="child:%s;wait:2000;exit:0" % mode)
                self.assertEqual(run.status, 0, run.err)
                self.assertEqual(run.report["exit_code"], 0)
                self.assertEqual(run.report["survivors"],
                                 [{"path": windows_path(program("observer")),
                                   "command_line": line, "ended": True}])
                events = [e["event"] for e in read_json_lines(log)]
                self.assertEqual(events[:1], ["ready"])
                self.assertNotIn("lifetime", events)
                self.assertEqual(processes_naming(windows_path(log)), [])
                self.assertEqual(run.report["left_behind"], [])

    def test_a_restart_request_is_reported_and_never_reaches_the_prefix(self):
        installer = pack(self.workspace)
        log, line = self.start_observer("beside", 20000)
        observer = start_observer(log, self.workspace.tmp, 20000)
        self.addCleanup(observer.wait, 60)
        self.assertEqual([e["event"] for e in read_json_lines(log)], ["ready"])
        run = self.kesh_run(installer, script="restart;exit:3")
        self.assertEqual(run.status, 0, run.err)
        self.assertEqual(run.report["exit_code"], 3)
        self.assertEqual((run.report["restart_requested"], run.report["restart_requested_by"]),
                         (True, windows_path(installer)))
        self.assertEqual(run.report["survivors"], [])
        # The prefix goes on: the next run is a run like any other.
        again = self.kesh_run(installer, script="exit:0")
        self.assert_report(again, 0, [box(PROMPT, "yes")])
        self.assertIsNone(again.report["restart_requested_by"])
        self.assertEqual([e["event"] for e in read_json_lines(log)], ["ready"],
                         "the end-session sequence reached a window beside the run")


class StartFailureTest(KeshRunTestCase):
    def test_an_installer_that_cannot_start_has_a_json_report(self):
        cases = [("empty", b""), ("text", b"This is a text file, not a program.\r\n")]
        for name, content in cases:
            with self.subTest(name):
                installer = self.workspace.path(name + ".exe")
                with open(installer, "wb") as f:
                    f.write(content)
                run = self.kesh_run(installer)
                reason = "%s: the installer could not be started%s (Windows error 193)" % (
                    installer, UNDER_WINE)
                self.assertEqual((run.status, run.err), (1, "kesh: " + reason + "\n"))
                report = run.report
                self.assertEqual((report["exit_code"], report["error"], report["boxes"],
                                  report["setup_program"], report["survivors"]),
                                 (None, reason, [], None, []))


class AnswerTest(KeshRunTestCase):
    def test_answers_go_to_the_boxes_in_order_and_the_last_one_repeats(self):
        damaged = pack(self.workspace, name="damaged.exe")
        patch_table(damaged, ProgramCrc=read_table(damaged).ProgramCrc ^ 1)
        boxes_installer = pack(self.workspace, name="boxes.exe")
        stand_in = lambda text, answer: box({"caption": "Stand-in", "text": text,
                                             "buttons": ["ok", "cancel"]}, answer, code_page=None)
        cases = [
            ("the prompt, then the error box", damaged, "yes,ok", "exit:0",
             [box(PROMPT, "yes"), DAMAGED_BOX], 1),
            ("the last answer for the rest", boxes_installer, "yes,ok,cancel",
             "box:A;box:B;box:C;exit:0",
             [box(PROMPT, "yes"), stand_in("A", "ok"), stand_in("B", "cancel"),
              stand_in("C", "cancel")], 0),
            ("one answer: OK boxes get OK", damaged, "yes", "exit:0",
             [box(PROMPT, "yes"), DAMAGED_BOX], 1),
        ]
        for name, installer, answers, script, boxes, exit_code in cases:
            with self.subTest(name):
                run = self.kesh_run(installer, "--answer", answers, "--expect-exit",
                                    str(exit_code), script=script)
                self.assert_report(run, exit_code, boxes, code_pages=installer != damaged)


class CiDefaultTest(KeshRunTestCase):
    def test_without_expect_exit_an_error_box_fails_the_run(self):
        damaged = pack(self.workspace)
        patch_table(damaged, ProgramCrc=read_table(damaged).ProgramCrc ^ 1)
        reason = 'kesh: %s: the installer showed an error box: "Setup Error": Setup files damaged.\n' % damaged
        cases = [("no expectation", [], 1, reason),
                 ("--expect-exit decides", ["--expect-exit", "1"], 0, ""),
                 ("--expect-exit against another code", ["--expect-exit", "0"], 1,
                  "kesh: %s: exit code 1, expected 0\n" % damaged)]
        for name, options, status, err in cases:
            with self.subTest(name):
                run = self.kesh_run(damaged, *options)
                self.assertEqual((run.status, run.err), (status, err))
                self.assertEqual(without_code_pages(run.report["boxes"]),
                                 without_code_pages([box(PROMPT, "yes"), DAMAGED_BOX]))

    def test_boxes_of_the_setup_program_and_survivors_do_not_fail_the_run(self):
        installer = pack(self.workspace)
        log, line = TreeTest.start_observer(self, "child", 600000)
        run = self.kesh_run(installer, "--answer", "yes,ok", "--env", "KESH_STANDIN_CHILD=" + line,
                            script="box:Done;child:detached;exit:0")
        self.assertEqual((run.status, run.err), (0, ""))
        self.assertEqual(len(run.report["survivors"]), 1)


class EnvironmentTest(KeshRunTestCase):
    """What the installer's environment holds: TMP and TEMP, --env, the
    current folder and the Windows version, and nothing else of kesh's."""

    def long_folder(self, length):
        folder = self.workspace.tmp
        while len(windows_path(folder)) < length - 60:
            folder = os.path.join(folder, "d" * 50)
        folder = os.path.join(folder, "e" * (length - len(windows_path(folder)) - 1))
        os.makedirs(folder)
        self.assertEqual(len(windows_path(folder)), length)
        return folder

    def test_without_a_usable_tmp_the_loader_falls_back_to_the_profile(self):
        installer = pack(self.workspace)
        cases = [("unset", "unset", None),
                 ("longer than MAX_PATH", windows_path(self.long_folder(300)), [])]
        for name, tmp, left_behind in cases:
            with self.subTest(name):
                run = self.kesh_run(installer, "--tmp", tmp)
                self.assert_report(run, 0, [box(PROMPT, "yes")], left_behind=left_behind)
                self.assertRegex(run.report["setup_program"]["path"],
                                 r"^C:\\users\\[^\\]+\\ke-[0-9A-V]{5}\.tmp\\ke-[0-9A-V]{5}\.tmp$")

    def test_a_tmp_with_no_room_for_the_directory_shows_the_box(self):
        messages = dict(ENGLISH)
        messages[47] = "Unable to create the directory %1."
        installer = pack(self.workspace, languages=[Language(messages=messages)])
        tmp = self.long_folder(250)
        run = self.kesh_run(installer, "--tmp", windows_path(tmp))
        self.assertEqual(run.status, 1)
        self.assertEqual(run.report["exit_code"], 1)
        prompt, error = run.report["boxes"]
        self.assertEqual(prompt, box(PROMPT, "yes"))
        self.assertRegex(error.pop("text"), r"^Unable to create the directory " +
                         re.escape(windows_path(tmp)) + r"\\ke-[0-9A-V]{5}\.tmp\. "
                         r"Error 206: File name is too long\.$")
        self.assertEqual(error, {"caption": "Setup Error", "buttons": ["ok"], "answer": "ok",
                                 "error": True, "code_page": 0})
        self.assertTrue(run.err.startswith('kesh: %s: the installer showed an error box: "Setup Error": '
                                           % installer), run.err)
        self.assertEqual(run.report["left_behind"], [])

    @unittest.skipIf(KESH_ON_WINDOWS, "kesh.exe passes its environment on, as a Windows program does")
    def test_only_env_reaches_the_installer(self):
        installer = pack(self.workspace)
        cases = [("kesh's own environment does not pass", None, [], 0),
                 ("--env passes", "exit:9", [], 9),
                 ("the last --env of a name counts, and an empty one unsets", "exit:9",
                  ["--env", "KESH_STANDIN_SCRIPT="], 0)]
        for name, script, options, exit_code in cases:
            with self.subTest(name):
                run = self.kesh_run(installer, *options, env={"KESH_STANDIN_SCRIPT": "exit:5"},
                                    script=script)
                self.assert_report(run, exit_code, [box(PROMPT, "yes")])
                self.assertEqual(run.report["setup_program"]["exit_code"], exit_code)

    def test_cwd_is_the_installers_current_folder(self):
        installer = pack(self.workspace)
        run = self.kesh_run(installer, "--cwd", windows_path(self.workspace.tmp))
        self.assert_report(run, 0, [box(PROMPT, "yes")])
        self.assertEqual(bytes.fromhex(run.standin_start()["current_directory"]).decode(),
                         windows_path(self.workspace.tmp))

    def test_an_empty_env_value_unsets_the_variable(self):
        installer = pack(self.workspace)
        # USERPROFILE is in every prefix's environment, and so the loader's;
        # None: the prefix's own value, whatever its length.
        cases = [("the prefix's own value", "USERPROFILE", [], None),
                 ("NAME= unsets it", "USERPROFILE", ["--env", "USERPROFILE="], -1),
                 ("the last one of a name counts", "USERPROFILE",
                  ["--env", "USERPROFILE=", "--env", "USERPROFILE=ab"], 2),
                 ("set, then unset", "USERPROFILE", ["--env", "USERPROFILE=ab", "--env", "USERPROFILE="], -1),
                 ("a new variable", "KESH_NEW", ["--env", "KESH_NEW=abc"], 3),
                 ("a new variable unset", "KESH_NEW", ["--env", "KESH_NEW=abc", "--env", "KESH_NEW="], -1)]
        if not KESH_ON_WINDOWS:
            # As long as --env takes: NAME=VALUE of 32,767 characters (kesh.exe's
            # whole command line has no room for it).
            cases.append(("the longest value", "KESH_NEW", ["--env", "KESH_NEW=" + "é" * 32758], 32758))
        for name, probe, options, expected in cases:
            with self.subTest(name):
                run = self.kesh_run(installer, "--env", "KESH_STANDIN_PROBE=" + probe, *options)
                self.assert_report(run, 0, [box(PROMPT, "yes")])
                length = run.standin_start()["probe_length"]
                if expected is None:
                    self.assertGreater(length, 0)
                else:
                    self.assertEqual(length, expected)

    @unittest.skipIf(KESH_ON_WINDOWS, WINE_ONLY)
    def test_the_version_key_ends_exactly_as_it_began(self):
        installer = pack(self.workspace, name="versioned.exe")
        cases = [("no key: the run makes it and removes it", None),
                 ("a key without a version", {"Other": "kept"}),
                 ("a key with a version", {"Version": "winxp", "Other": "kept"})]
        for name, before in cases:
            with self.subTest(name):
                set_app_defaults("versioned.exe", before)
                self.addCleanup(set_app_defaults, "versioned.exe", None)
                self.assertEqual(app_defaults("versioned.exe"), before)
                run = self.kesh_run(installer, "--windows-version", "win95", "--tmp", "unset")
                self.assert_report(run, 0, [box(PROMPT, "yes")], left_behind=None)
                self.assertRegex(run.report["setup_program"]["path"], NINE_X_PROGRAM)
                self.assertEqual(app_defaults("versioned.exe"), before)

    @unittest.skipIf(KESH_ON_WINDOWS, WINE_ONLY)
    def test_windows_95_takes_the_9x_branch_for_this_run_only(self):
        installer = pack(self.workspace)
        run = self.kesh_run(installer, "--windows-version", "win95", "--tmp", "unset")
        self.assert_report(run, 0, [box(PROMPT, "yes")], left_behind=None)
        program_path = run.report["setup_program"]["path"]
        # No USERPROFILE on the Windows 95 family: the Windows directory.
        self.assertRegex(program_path, NINE_X_PROGRAM)
        # No private DACL: Wine gives the directory its default, which lets
        # everyone read.
        start = run.standin_start()
        self.assertIn(";;;WD)", bytes.fromhex(start["directory_sddl"]).decode())
        # The next run of the same file is on the NT branch again.
        again = self.kesh_run(installer, "--tmp", "unset")
        self.assert_report(again, 0, [box(PROMPT, "yes")], left_behind=None)
        self.assertRegex(again.report["setup_program"]["path"], r"^C:\\users\\")
        self.assertNotIn("WD)", bytes.fromhex(again.standin_start()["directory_sddl"]).decode())


@unittest.skipIf(KESH_ON_WINDOWS, WINE_ONLY)
@unittest.skipUnless(WINEARCH == "win64", "one first run is enough: in the default arch")
class FirstRunTest(KeshRunTestCase):
    def test_the_first_run_makes_the_prefix_and_later_runs_reuse_it(self):
        installer = pack(self.workspace)
        home = tempfile.mkdtemp(prefix="kesh-home-")
        cache = os.path.join(home, "cache")
        prefix = os.path.join(cache, "kesh", "wineprefix-win64")
        self.addCleanup(shutil.rmtree, home, True)
        self.addCleanup(subprocess.run, ["wineserver", "-k"], env=dict(os.environ, WINEPREFIX=prefix))
        env = {"HOME": home, "XDG_CACHE_HOME": cache}
        runs = []
        for _ in range(2):
            done = subprocess.run([KESH_TOOL, "run", "--expect-exit", "0", "--json", installer],
                                  capture_output=True, env=dict(os.environ, **env),
                                  timeout=KESH_LIMIT_SECONDS + 120)
            runs.append(done)
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertEqual(json.loads(done.stdout)["boxes"], [box(PROMPT, "yes")])
        self.assertEqual(runs[0].stderr.decode(), "kesh: making the win64 Wine prefix %s "
                                                  "(once, about 15 seconds)\n" % prefix)
        self.assertEqual(runs[1].stderr, b"")
        self.assertTrue(os.path.isfile(os.path.join(prefix, ".kesh-ready")))
        self.assertTrue(os.path.isdir(os.path.join(prefix, "drive_c", "windows", "syswow64")))
        self.assertFalse(os.path.exists(os.path.join(home, ".wine")))
        self.assertEqual(os.listdir(os.path.join(prefix, "drive_c", "kesh-runs")), [])


@unittest.skipIf(KESH_ON_WINDOWS, WINE_ONLY)
class WithoutWineTest(KeshRunTestCase):
    def test_without_wine_kesh_run_names_the_packages(self):
        installer = pack(self.workspace)
        empty = tempfile.mkdtemp(prefix="kesh-no-wine-")
        self.addCleanup(os.rmdir, empty)
        packages = {"win32": "wine wine32:i386", "win64": "wine wine32:i386 wine64"}[WINEARCH]
        run = self.kesh_run(installer, env={"PATH": empty})
        reason = ("run needs Wine, and there is no wine on PATH; on Debian: "
                  "{0}dpkg --add-architecture i386 && {0}apt-get update && "
                  "{0}apt-get install {1}".format(SUDO, packages))
        self.assertEqual((run.status, run.err), (1, "kesh: " + reason + "\n"))
        # --json reports a run that could not be made, too.
        self.assertEqual((run.report["exit_code"], run.report["error"], run.report["boxes"]),
                         (None, reason, []))


class UsageTest(KeshRunTestCase):
    def test_wrong_calls(self):
        installer = pack(self.workspace)
        not_a_program = self.workspace.path("readme.exe")
        missing = self.workspace.path("missing.exe")
        with open(not_a_program, "wb") as f:
            f.write(b"This is a text file, not a program.\r\n")
        cases = [
            (["--answer", "maybe", installer], 2, "--answer takes buttons among abort, cancel, continue, "
             "ignore, no, ok, retry, tryagain, yes or none, separated by commas, not \"maybe\""),
            (["--answer", "yes,,ok", installer], 2, "--answer takes buttons among abort, cancel, "
             "continue, ignore, no, ok, retry, tryagain, yes or none, separated by commas, not \"\""),
            (["--env", "NOVALUE", installer], 2,
             "--env takes NAME=VALUE (an empty VALUE unsets NAME), not \"NOVALUE\""),
            (["--env", "=x", installer], 2, "--env takes NAME=VALUE (an empty VALUE unsets NAME), not \"=x\""),
            (["--windows-version", "win12", installer], 2,
             "--windows-version takes one of nt40, vista, win10, win2k, win31, win7, win8, win81, "
             "win95, win98, winme, winxp, not \"win12\""),
            (["--tmp", "", installer], 2, "--tmp takes a folder or unset"),
            (["--arch", "win16", installer], 2, "--arch takes one of win32, win64, not \"win16\""),
            (["--timeout", "0", installer], 2, "--timeout takes a whole number from 1 to 86400, not \"0\""),
            (["--expect-exit", "-1", installer], 2,
             "--expect-exit takes a whole number from 0 to 4294967295, not \"-1\""),
            (["--lang", "German", installer], 2,
             "--lang takes a language and country such as de-DE, not \"German\""),
            ([], 2, "run needs an installer file"),
            ([missing], 1, ("%s: cannot open: %s" if KESH_ON_WINDOWS else "%s: %s") % (
                missing, system_text("no such file"))),
            (WINE_OPTIONS + [not_a_program], 1,
             "%s: the installer could not be started%s (Windows error 193)" % (
                 not_a_program, "" if KESH_ON_WINDOWS else " under Wine")),
        ]
        none = ", and on Windows there is none: the installer runs natively"
        if KESH_ON_WINDOWS:
            cases += [
                (["--arch", "win32", installer], 1, "--arch picks a Wine prefix" + none),
                (["--prefix", PREFIX, installer], 1, "--prefix names a Wine prefix" + none),
                (["--lang", "de-DE", installer], 1, "--lang sets the language of a Wine prefix" + none +
                 ", in this user's language (/Lang=NAME among the installer's arguments picks one "
                 "of its languages)"),
            ]
        else:
            cases.append((["--lang", "xx-YY", installer], 1,
                          "glibc has no locale xx_YY (no /usr/share/i18n/locales/xx_YY): give "
                          "--lang a language and territory it knows"))
        if not KESH_ON_WINDOWS:
            # What Windows cannot take is refused before Wine starts. (The
            # command line of kesh.exe itself holds no such value.)
            limit = "takes UTF-8 text of at most 32767 characters"
            too_long = "/" + "d" * 32765   # Z:\ and 32,765 characters
            cases += [
                (["--env", "KESH=" + "x" * 32763, installer], 2, "--env %s, not 32768" % limit),
                (["--env", "KESH=" + "😀" * 16382, installer], 2,
                 "--env %s, not 32769" % limit),
                ([b"--env", b"KESH=\xff", installer], 2, "--env %s, and its value is not UTF-8" % limit),
                (["--tmp", too_long, installer], 2, "--tmp %s, not 32768" % limit),
                ([b"--tmp", b"/tmp/\xc3", installer], 2, "--tmp %s, and its value is not UTF-8" % limit),
                (["--cwd", too_long, installer], 2, "--cwd %s, not 32768" % limit),
                ([b"--cwd", b"/tmp/\xed\xa0\x80", installer], 2,
                 "--cwd %s, and its value is not UTF-8" % limit),
            ]
        for options, status, reason in cases:
            with self.subTest(options=options):
                done = subprocess.run([KESH_TOOL, "run", *options], capture_output=True)
                self.assertEqual(done.returncode, status)
                self.assertEqual(done.stderr.decode().splitlines()[0], "kesh: " + reason)
                self.assertEqual(done.stdout, b"")

def cmd_kesh_run(tail):
    """A batch file that runs kesh.exe run as a Windows user types it, with
    `tail` (ASCII) after the installer. Wine's cmd reads batch files in the
    OEM code page: every non-ASCII name comes through a variable instead."""
    return (b"@echo off\r\n"
            b"set TMP=%KESH_TEST_TMP%\r\n"
            b"set TEMP=%KESH_TEST_TMP%\r\n"
            b"cd /d %KESH_TEST_FOLDER%\r\n"
            b"%KESH_TEST_KESH% run --json --env KESH_STANDIN_REPORT=%KESH_TEST_REPORT% "
            b"--env KESH_STANDIN_SCRIPT=exit:0 %KESH_TEST_INSTALLER% " + tail.encode("ascii") + b"\r\n"
            b"exit /b %ERRORLEVEL%\r\n")


KESH_EXE = os.path.join(os.environ.get("KESH_WIN64_BUILD", os.path.join(
    os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "build", "win64")),
    "kesh.exe")


class CmdTestCase(KeshRunTestCase):
    def kesh_in_cmd(self, folder, installer, tail="", tmp=None, locale="C.UTF-8"):
        """kesh.exe run --json INSTALLER TAIL typed in cmd in `folder`, with
        TMP and TEMP `tmp` (Linux paths); the stand-in reports as ever."""
        self._reports = getattr(self, "_reports", 0) + 1
        report = self.workspace.path("standin-cmd%d.jsonl" % self._reports)
        batch = self.workspace.path("run%d.bat" % self._reports)
        with open(batch, "wb") as f:
            f.write(cmd_kesh_run(tail))
        variables = {"KESH_TEST_TMP": windows_path(tmp or self.workspace.tmp),
                     "KESH_TEST_FOLDER": windows_path(folder), "KESH_TEST_KESH": windows_path(KESH_EXE),
                     "KESH_TEST_REPORT": windows_path(report), "KESH_TEST_INSTALLER": installer}
        done = subprocess.run(["wine", "cmd", "/c", windows_path(batch)], stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=KESH_LIMIT_SECONDS,
                              env=wine_environment(locale, variables))
        return KeshRun(done, read_json_lines(report))


class UnicodeFolderTest(CmdTestCase):
    """Names outside the system's code page in every path kesh hands to
    keshrun.exe: the working folder, TMP (where kesh.exe keeps the run's
    job and log) and the installer's own name."""

    CASES = [("Japanese on a code page 1252 system", "\u30c6\u30b9\u30c8", 1252),
             ("Cyrillic on a code page 932 system", "\u0442\u0435\u0441\u0442", 932)]

    def test_names_outside_the_ansi_code_page_give_the_normal_report(self):
        source = pack(self.workspace)
        for name, word, code_page in self.CASES:
            with self.subTest(name):
                folder = self.workspace.path("work-" + word)
                tmp = self.workspace.path("tmp-" + word)
                os.makedirs(folder)
                os.makedirs(tmp)
                installer = "setup-%s.exe" % word
                shutil.copy(source, os.path.join(folder, installer))
                if KESH_ON_WINDOWS:
                    locale = "ja_JP.UTF-8" if code_page == 932 else "C.UTF-8"
                    run = self.kesh_in_cmd(folder, installer, tmp=tmp, locale=locale)
                    left_in_tmp = os.listdir(os.path.join(tmp, "kesh-runs"))
                else:
                    # kesh on Linux: the working folder is kesh's own, TMP
                    # the installer's, the system's code page the prefix's.
                    lang = ["--lang", "ja-JP"] if code_page == 932 else []
                    run = self.finish(self.start_kesh(installer, "--tmp", windows_path(tmp), *lang,
                                                      cwd=folder))
                    left_in_tmp = os.listdir(tmp)
                self.assertIsNotNone(run.report, run.err)
                self.assert_report(run, 0, [box(PROMPT, "yes")])
                self.assertEqual(run.report["code_page"], code_page)
                self.assertIsNotNone(run.standin_start(), "the setup program ran")
                self.assertEqual(left_in_tmp, [], "the run's folder is gone")
                shutil.rmtree(folder)
                shutil.rmtree(tmp)


@unittest.skipUnless(KESH_ON_WINDOWS, "a command tail as cmd passes it: kesh on Linux gets argv")
class TypedArgsTest(CmdTestCase):
    def test_the_installer_gets_the_tail_after_dashes_exactly_as_typed(self):
        installer = pack(self.workspace)
        cases = [
            # name, what follows the installer in cmd, what the installer's command line ends with
            ("a quoted path and a switch", '-- "/DIR=C:\\My App" /LOG', '"/DIR=C:\\My App" /LOG'),
            ("the blanks within", '--   /a   "b  c"', '/a   "b  c"'),
            ("quotes within quotes and backslashes", '-- "say \\"hi\\"" \\\\server\\x\\ "a\\\\"',
             '"say \\"hi\\"" \\\\server\\x\\ "a\\\\"'),
            ("an argument before the dashes", '/NOCANCEL -- "/DIR=C:\\My App"', '/NOCANCEL "/DIR=C:\\My App"'),
            ("no dashes: the arguments as the C runtime split them", '"/DIR=C:\\My App" /LOG',
             "/DIR=C:\\My App /LOG"),
            ("dashes and nothing after", "--", ""),
            ("blanks at the end, as cmd leaves them before a redirection", "-- /a   ", "/a"),
        ]
        for name, typed, received in cases:
            with self.subTest(name):
                run = self.kesh_in_cmd(self.workspace.root, windows_path(installer), tail=typed)
                self.assertIsNotNone(run.report, run.err)
                self.assert_report(run, 0, [box(PROMPT, "yes")])
                program, start = run.report["setup_program"], run.standin_start()
                table = read_table(installer)
                self.assertEqual(program["command_line"], '"%s" /SL4 $%X "%s" %d %d %s' % (
                    program["path"], start["window"], windows_path(installer), table.SetupDataOffset,
                    table.FilesOffset, received))
                self.assertEqual(program["command_line"].encode(ANSI), bytes.fromhex(start["cmdline"]))


if __name__ == "__main__":
    unittest.main()
