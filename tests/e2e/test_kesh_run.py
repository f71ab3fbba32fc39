"""kesh run as a setup author uses it: kesh as a process, trying installers
packed here in the test prefix of this suite's arch, and its report held
against what the loader shows and what the stand-in setup program itself
says it received."""

import json
import os
import shutil
import subprocess
import tempfile
import unittest

from harness import (BUILT_IN_CORRUPT_TEXT, ENGLISH, KESH_ON_WINDOWS, KESH_TOOL, PREFIX, WINEARCH,
                     Language, LoaderTestCase, pack, patch_table, read_json_lines, read_table,
                     system_text, windows_path)

PROMPT_TEXT = "This will install My Program. Do you wish to continue?"
PROMPT = {"caption": "Setup", "text": PROMPT_TEXT, "buttons": ["yes", "no"]}
ANSI = "cp1252"  # the code page of the runs here (C.UTF-8 and de_DE.UTF-8)
# What a run may cost at most here, Wine's start included.
KESH_LIMIT_SECONDS = 90
# kesh run under Wine picks the prefix; kesh.exe runs the installer natively
# in the prefix it runs in itself (tests/kesh/wine-kesh: this suite's).
WINE_OPTIONS = [] if KESH_ON_WINDOWS else ["--arch", WINEARCH, "--prefix", PREFIX]
# The folder of a run as the setup program sees it: under the prefix's
# drive C:, or natively under the user's temporary folder.
RUN_FOLDER = (r"^C:\\users\\[^\\]+\\Temp\\kesh-runs\\run-[0-9]+-[0-9]+" if KESH_ON_WINDOWS
              else r"^C:\\kesh-runs\\run-\w{6}")
WINE_ONLY = "kesh.exe runs installers natively: no prefix, no Wine, the user's own language"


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
    def start_kesh(self, installer, *options, args=(), script="exit:0", env=None):
        """Starts kesh run on this suite's prefix; the stand-in reports to a
        file of the workspace, found through the environment it inherits."""
        self._reports = getattr(self, "_reports", 0) + 1
        report = self.workspace.path("standin-kesh%d.jsonl" % self._reports)
        environment = dict(os.environ, KESH_STANDIN_REPORT=windows_path(report),
                           KESH_STANDIN_SCRIPT=script)
        environment.update(env or {})
        command = [KESH_TOOL, "run", *WINE_OPTIONS, "--json", *options, installer]
        if args:
            command += ["--", *args]
        process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, env=environment)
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

    def assert_report(self, run, exit_code, boxes, status=0):
        self.assertEqual(run.status, status, run.err)
        self.assertEqual(run.report["exit_code"], exit_code)
        self.assertEqual(run.report["boxes"], boxes)
        self.assertEqual(run.report["left_behind"], [])


def box(fields, answer):
    return dict(fields, answer=answer)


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
        program = run.report["setup_program"]
        self.assertEqual(program["exit_code"], 7)
        self.assertTrue(program["command_line"].endswith(" " + " ".join(args)),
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
                             table.SetupDataOffset, table.FilesOffset, " ".join(args)))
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
                self.assertEqual([{key: shown[key] for key in ("caption", "text", "buttons", "answer")}
                                  for shown in report["boxes"]], [box(PROMPT, answer)])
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

    def test_a_damaged_installer_shows_the_corrupted_box(self):
        installer = pack(self.workspace)
        patch_table(installer, ProgramCrc=read_table(installer).ProgramCrc ^ 1)
        # The program's CRC is checked once it is decoded, after the prompt.
        run = self.kesh_run(installer, "--expect-exit", "1")
        self.assert_report(run, 1, [box(PROMPT, "yes"),
                                    {"caption": "Setup Error", "text": "Setup files damaged.",
                                     "buttons": ["ok"], "answer": "ok"}])
        self.assertIsNone(run.report["setup_program"])
        broken = self.workspace.path("broken.exe")
        with open(broken, "wb") as f:
            with open(installer, "rb") as source:
                f.write(source.read()[:-100])
        run = self.kesh_run(broken, "--answer", "no")
        self.assert_report(run, 1, [{"caption": "Error", "text": BUILT_IN_CORRUPT_TEXT.decode(),
                                     "buttons": ["ok"], "answer": "ok"}])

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
        installer = pack(self.workspace)
        run = self.kesh_run(installer, "--timeout", "3", "--expect-exit", "0",
                            script="wait:600000")
        self.assertEqual(run.status, 1)
        self.assertEqual(run.err, "kesh: %s: ended after the timeout of 3 seconds\n" % installer)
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


class ParallelTest(KeshRunTestCase):
    def test_two_runs_at_once_answer_only_their_own_boxes(self):
        # Each setup program shows a row of boxes, so that both runs have
        # boxes up at the same time: a run that answered the other's would
        # list them.
        installer = pack(self.workspace)
        names = {"first": ["A%d" % i for i in range(6)], "second": ["B%d" % i for i in range(6)]}
        started = {run: self.start_kesh(installer, "--answer", "cancel", args=["/SP-"],
                                        script=";".join("box:" + text for text in texts) + ";exit:4")
                   for run, texts in names.items()}
        runs = {run: self.finish(process) for run, process in started.items()}
        paths = set()
        for run, texts in names.items():
            with self.subTest(run):
                standin_box = lambda text: {"caption": "Stand-in", "text": text,
                                            "buttons": ["ok", "cancel"], "answer": "cancel"}
                self.assert_report(runs[run], 4, [standin_box(text) for text in texts])
                paths.add(runs[run].report["setup_program"]["path"].split("\\tmp\\")[0])
        self.assertEqual(len(paths), 2, "the runs shared a folder")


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
                                                  "(once, about 20 seconds)\n" % prefix)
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
        self.assertEqual((run.status, run.report), (1, None))
        sudo = "" if os.geteuid() == 0 else "sudo "
        self.assertEqual(run.err, "kesh: run needs Wine, and there is no wine on PATH; on Debian: "
                                  "{0}dpkg --add-architecture i386 && {0}apt-get update && "
                                  "{0}apt-get install {1}\n".format(sudo, packages))


class UsageTest(KeshRunTestCase):
    def test_wrong_calls(self):
        installer = pack(self.workspace)
        not_a_program = self.workspace.path("readme.exe")
        missing = self.workspace.path("missing.exe")
        with open(not_a_program, "wb") as f:
            f.write(b"This is a text file, not a program.\r\n")
        cases = [
            (["--answer", "maybe", installer], 2, "--answer takes one of cancel, no, yes, not \"maybe\""),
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
                          "the locale xx_YY.UTF-8 is not installed here; make it with: "
                          "localedef -i xx_YY -f UTF-8 xx_YY.UTF-8"))
        for options, status, reason in cases:
            with self.subTest(options=options):
                done = subprocess.run([KESH_TOOL, "run", *options], capture_output=True)
                self.assertEqual(done.returncode, status)
                self.assertEqual(done.stderr.decode().splitlines()[0], "kesh: " + reason)
                self.assertEqual(done.stdout, b"")


if __name__ == "__main__":
    unittest.main()
