"""The end-to-end harness: one persistent wineserver for the test prefix,
installers packed with kesh from a few lines in the test, ways to damage
them, and runs of Windows programs through keshrun, the Windows half of
kesh run, with scripted answers."""

import atexit
import json
import os
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
from dataclasses import dataclass, field

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.dirname(HERE))

# The formats, written and read in one place; the names stay the harness's too.
from formats import (CHUNK, SETUP_DATA_ID, TABLE_FIELDS, TABLE_RESOURCE_ID,  # noqa: E402,F401
                     TABLE_SIGNATURE, TABLE_SIZE, Block, OffsetTable, PeImage, decode_block,
                     decode_stream, find_rcdata, frame_block, import_names, lzma_properties,
                     lzma_stream, rcdata_entry)
# keshrun's job and log, named as kesh and keshrun name them.
from formats import RUN_PROTOCOL, run_events, run_job_line, run_member  # noqa: E402

JOB, EVENT, MEMBER = RUN_PROTOCOL.job, RUN_PROTOCOL.events, RUN_PROTOCOL.members

KESH_TOOL = os.environ.get("KESH_TOOL", os.path.join(ROOT, "build", "native", "tools", "kesh", "kesh"))
# KESH_TOOL_SYSTEM=windows: KESH_TOOL is kesh.exe under Wine (tests/kesh/wine-kesh).
KESH_ON_WINDOWS = os.environ.get("KESH_TOOL_SYSTEM") == "windows"
# The system's own reason for a failure, as kesh shows it: errno's text on
# Linux, the system's message (final period dropped) on Windows.
SYSTEM_TEXTS = {
    "no such file": ("No such file or directory", "File not found"),
    "a folder": ("Is a directory", "it is a folder"),
}


# How kesh's install hints start: root needs no sudo.
SUDO = "" if os.geteuid() == 0 else "sudo "


def system_text(kind):
    return SYSTEM_TEXTS[kind][KESH_ON_WINDOWS]

WIN32_BUILD = os.environ.get("KESH_WIN32_BUILD", os.path.join(ROOT, "build", "win32"))
LOADER = os.path.join(WIN32_BUILD, "setupldr.exe")
PROGRAMS = os.path.join(WIN32_BUILD, "tests", "e2e", "programs")
# The product's own runner, built beside the loader: it starts the program,
# answers the boxes of its tree and observes the setup program from outside.
KESHRUN = os.path.join(WIN32_BUILD, "keshrun.exe")
CACHE = os.environ.get("KESH_CACHE", os.path.join(os.path.expanduser("~"), ".cache", "kesh-setup"))
# KESH_WINEARCH=win64 runs everything in the 64-bit prefix, where the loader
# runs under WOW64 as on nearly every user's machine.
WINEARCH = os.environ.get("KESH_WINEARCH", "win32")
if WINEARCH == "win64":
    PREFIX = os.environ.get("KESH_WINEPREFIX64", os.path.join(CACHE, "wineprefix64"))
else:
    PREFIX = os.environ.get("KESH_WINEPREFIX", os.path.join(CACHE, "wineprefix"))

# The locale Wine takes its user locale, UI language and code page from:
# C.UTF-8 gives 0x0409 and code page 1252.
DEFAULT_LOCALE = "C.UTF-8"
RUN_TIMEOUT_SECONDS = 30

BUILT_IN_CORRUPT_TEXT = b"The setup files are corrupted. Please obtain a new copy of the program."
DEFAULT_ERROR_CAPTION = b"Error"  # MessageBoxA's caption for none, in English locales


def program(name):
    return os.path.join(PROGRAMS, name + ".exe")


def windows_path(path):
    """Wine maps the Linux root to drive Z:."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


# --- Wine ----------------------------------------------------------------------

_server_started = False


def wine_environment(locale=DEFAULT_LOCALE, extra=None):
    """`locale` is one locale for everything, or a dict of the locale
    variables to set, for categories set apart (see language_fixtures)."""
    env = dict(os.environ)
    env.update(WINEPREFIX=PREFIX, WINEDEBUG="-all")
    if isinstance(locale, dict):
        for name in ("LC_ALL", "LANGUAGE", "LC_CTYPE", "LC_MESSAGES"):
            env.pop(name, None)
        env.update(locale)
    else:
        env.update(LC_ALL=locale, LANG=locale)
    env.pop("DISPLAY", None)
    env.update(extra or {})
    return env


def start_wineserver():
    """A persistent server makes each Wine process start in a fraction of a
    second; it is stopped when the test process ends."""
    global _server_started
    if _server_started:
        return
    # A server that is already running for the prefix (wineserver -p then
    # fails) belongs to whoever started it, and is left running.
    started = subprocess.run(["wineserver", "-p"], env=wine_environment()).returncode == 0
    _server_started = True
    if started:
        atexit.register(stop_wineserver)
    # The first Wine processes also start the prefix's services and desktop,
    # which inherit their stdout and stderr: started here with no pipe of
    # ours, they can never hold a captured pipe open and keep a test waiting.
    subprocess.run(["wine", KESHRUN, "--warm-up"], env=wine_environment(),
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, check=False)


def stop_wineserver():
    global _server_started
    if _server_started:
        subprocess.run(["wineserver", "-k"], env=wine_environment(), check=False)
        _server_started = False


OBSERVER_READY_SECONDS = 30


def start_observer(log, watched, lifetime_ms, cwd=None):
    """Starts the restart observer beside the test, a window of its own in
    the prefix, and returns its process once the window is up: it says so
    on its standard output. The caller ends it."""
    observer = subprocess.Popen(["wine", program("observer"), windows_path(log), windows_path(watched),
                                 str(lifetime_ms)], env=wine_environment(), cwd=cwd,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL)
    readable, _, _ = select.select([observer.stdout], [], [], OBSERVER_READY_SECONDS)
    line = observer.stdout.readline() if readable else b""
    # The pipe is not read again: the services the observer may have started
    # inherit it and would hold it open.
    observer.stdout.close()
    if line != b"ready\n":
        observer.kill()
        observer.wait()
        raise AssertionError("the observer did not start: said %r, logged %r" % (line, read_json_lines(log)))
    return observer


# --- Runs through keshrun --------------------------------------------------------

@dataclass
class Box:
    caption: bytes
    text: bytes
    buttons: tuple
    answer: str
    clicked: bool
    pid: int

    @property
    def shown(self):
        """What a user sees: (caption, text, buttons)."""
        return (self.caption, self.text, self.buttons)


@dataclass
class RunResult:
    exit_code: int          # None when keshrun ended the run
    timed_out: bool
    unanswerable: bool      # a box lacked the button the test asked for
    boxes: list
    events: list            # keshrun's whole log
    tmp_entries: list       # what the run left in the temporary directory
    standin: list = field(default_factory=list)  # the stand-in's report lines

    def observed_program(self):
        """The first child of the started program as keshrun saw it at its
        creation: pid, path, cmdline (UTF-8) and cmdline_ansi; None if none."""
        found = run_events(self.events, EVENT.Program)
        return found[0] if found else None

    def standin_start(self):
        starts = [e for e in self.standin if e["event"] == "start"]
        return starts[0] if len(starts) == 1 else None

    def standin_results(self):
        return standin_results(self.standin)


def standin_results(lines):
    """(action, result) of each scripted action in the stand-in's report."""
    return [(bytes.fromhex(e["action"]).decode(), e["result"]) for e in lines if e["event"] == "action"]


def read_json_lines(path):
    if not os.path.exists(path):
        return []
    with open(path, "rb") as f:
        return [json.loads(line) for line in f.read().splitlines() if line.strip()]


def list_tree(directory):
    """Every file and directory under `directory`, relative, sorted."""
    entries = []
    for top, dirs, files in os.walk(directory):
        for name in dirs + files:
            entries.append(os.path.relpath(os.path.join(top, name), directory))
    return sorted(entries)


class Workspace:
    """A per-test directory: tmp/ is the TMP and TEMP of the program under
    test, work/ holds the installers, job files, logs and reports."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="kesh-e2e-")
        self.tmp = os.path.join(self.root, "tmp")
        self.work = os.path.join(self.root, "work")
        os.mkdir(self.tmp)
        os.mkdir(self.work)
        self._runs = 0
        self.results = []  # every run of this workspace, for the final check

    def path(self, name):
        return os.path.join(self.work, name)

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def run(self, command_line, answers=(), default="none", env=None, locale=DEFAULT_LOCALE,
            timeout=RUN_TIMEOUT_SECONDS, directory=None, wine_variables=None, wide=False,
            wide_env=None, launcher=()):
        """Runs `command_line` (bytes, exactly as CreateProcessA gets it) with
        TMP and TEMP set to tmp/, in the current directory `directory` (a
        Linux path; keshrun's own when None); each box is answered by the
        next of `answers`, then by `default` ("none" leaves it open). `env`
        is set by keshrun for the program. `wine_variables` are for Wine
        itself, which reads them from the Unix environment at the start of
        each process (WINEDLLOVERRIDES): they reach keshrun too.
        With `wide`, the command line is UTF-8 and keshrun starts it with
        CreateProcessW, as Explorer would. `wide_env` (str values) is set
        with SetEnvironmentVariableW after `env`, for values the ANSI code
        page cannot spell. `launcher` is put before "wine keshrun.exe"."""
        self._runs += 1
        # What a test put into tmp/ itself is not the run's to remove.
        before = set(list_tree(self.tmp))
        log = self.path("run%d.jsonl" % self._runs)
        report = self.path("run%d.standin.jsonl" % self._runs)
        variables = {"TMP": windows_path(self.tmp), "TEMP": windows_path(self.tmp),
                     "KESH_STANDIN_REPORT": windows_path(report)}
        variables.update(env or {})
        lines = [run_job_line(JOB.Protocol, RUN_PROTOCOL.version),
                 run_job_line(JOB.Log, windows_path(log)),
                 run_job_line(JOB.Timeout, int(timeout * 1000)), run_job_line(JOB.Default, default),
                 run_job_line(JOB.WatchProgram),
                 run_job_line(JOB.CommandLineUtf8 if wide else JOB.CommandLine, command_line)]
        if directory is not None:
            lines.append(run_job_line(JOB.Directory, windows_path(directory).encode()))
        lines += [run_job_line(JOB.Answer, a) for a in answers]
        lines += [run_job_line(JOB.Variable, k, v.encode("latin-1")) for k, v in variables.items()]
        lines += [run_job_line(JOB.VariableUtf8, k, v.encode("utf-8"))
                  for k, v in (wide_env or {}).items()]
        job = self.path("run%d.job" % self._runs)
        with open(job, "w") as f:
            f.write("\n".join(lines) + "\n")
        if not os.path.exists(KESHRUN):
            raise AssertionError("no %s: build the win32 tree" % KESHRUN)
        start_wineserver()
        try:
            subprocess.run(list(launcher) + ["wine", KESHRUN, windows_path(job)],
                           env=wine_environment(locale, wine_variables),
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout + 30)
        except subprocess.TimeoutExpired:
            raise AssertionError("keshrun itself did not end")
        events = read_json_lines(log)
        if events[:1] != [{MEMBER.Event.name: EVENT.Protocol.name,
                           MEMBER.Version.name: RUN_PROTOCOL.version}]:
            raise AssertionError("keshrun's log names no protocol version %d: %r"
                                 % (RUN_PROTOCOL.version, events[:1]))
        errors = run_events(events, EVENT.Error)
        if errors:
            raise AssertionError("keshrun error: %r" % errors)
        exits = [run_member(e, MEMBER.Code) for e in run_events(events, EVENT.Exit)]
        timed_out = bool(run_events(events, EVENT.Timeout))
        unanswerable = bool(run_events(events, EVENT.Unanswerable))
        if not exits and not timed_out and not unanswerable:
            raise AssertionError("keshrun left no result: %r" % events)
        boxes = [Box(run_member(e, MEMBER.Caption), run_member(e, MEMBER.Text),
                     tuple(run_member(e, MEMBER.Buttons)), run_member(e, MEMBER.Answer),
                     run_member(e, MEMBER.Clicked), run_member(e, MEMBER.Process))
                 for e in run_events(events, EVENT.Box)]
        result = RunResult(exits[0] if exits else None, timed_out, unanswerable, boxes, events,
                           [entry for entry in list_tree(self.tmp) if entry not in before],
                           read_json_lines(report))
        self.results.append(result)
        return result

    def run_loader(self, installer, args=b"", **options):
        """Runs an installer file; `args` is the command tail. With
        wide=True the path may hold any character (the line goes as UTF-8)."""
        command = b'"' + windows_path(installer).encode() + b'"'
        if args:
            command += b" " + args
        return self.run(command, **options)


# --- Installers --------------------------------------------------------------------

def _escape_message(text):
    """The messages text format: printable ASCII as is, the rest as \\xHH."""
    if isinstance(text, str):
        text = text.encode("latin-1")
    out = []
    for byte in text:
        if 0x20 <= byte < 0x7F and byte not in b"\\#":
            out.append(chr(byte))
        else:
            out.append("\\x%02X" % byte)
    return "".join(out)


@dataclass
class Language:
    name: str = "English"
    language_id: int = 0x0409
    code_page: int = 0
    messages: dict = None   # id -> text (str or bytes)
    raw: bytes = None       # MessagesData verbatim, instead of messages


# Enough messages for the prompt and the errors to be told apart.
ENGLISH = {68: "Setup Error", 148: "Setup", 149: "Setup files damaged",
           152: "This will install %1. Do you wish to continue?",
           96: "%1 Error %2: %3", 97: "Could not extract the setup program.",
           98: "Could not start the setup program."}


# The files data of every installer pack() makes unless told otherwise: with
# a length of its own it keeps FilesOffset, SetupDataOffset and ProgramOffset
# apart, so that one field given for another shows.
DEFAULT_FILES = b"files data for the setup program\n" * 50 + b"end"


def packed_offsets(files=DEFAULT_FILES):
    """(FilesOffset, SetupDataOffset) of an installer that pack() made, from
    how it was made: the files data right behind the loader, then the
    SetupDataId."""
    files_offset = os.path.getsize(LOADER)
    return files_offset, files_offset + len(files)


def pack(workspace, name="setup.exe", program_path=None, prompt_name="My Program",
         no_startup_prompt=0, language_detection=0, languages=None, entry_count=None,
         lzma_options=None, stored=False, files=DEFAULT_FILES):
    """Packs an installer with kesh from a description written here; `files`
    is its files data (None: none)."""
    program_path = program_path or program("standin")
    if languages is None:
        languages = [Language(messages=ENGLISH)]
    lines = ["[Setup]", "PromptName=" + prompt_name, "NoStartupPrompt=%d" % no_startup_prompt,
             "LanguageDetection=%d" % language_detection]
    if entry_count is None and not languages:
        entry_count = 0  # kesh packs no language entries only when told so
    if entry_count is not None:
        lines.append("LanguageEntryCount=%d" % entry_count)
    for index, language in enumerate(languages):
        lines += ["[Language]", "Name=" + language.name, "LanguageId=0x%04X" % language.language_id,
                  "CodePage=%d" % language.code_page]
        if language.raw is not None:
            blob = "%s.lang%d.bin" % (name, index)
            with open(workspace.path(blob), "wb") as f:
                f.write(language.raw)
            lines.append("MessagesRaw=" + blob)
        else:
            text = "%s.lang%d.txt" % (name, index)
            with open(workspace.path(text), "w", encoding="ascii") as f:
                for message_id, message in sorted((language.messages or {}).items()):
                    f.write("%d=%s\n" % (message_id, _escape_message(message)))
            lines.append("Messages=" + text)
    description = workspace.path(name + ".ini")
    with open(description, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
    out = workspace.path(name)
    command = [KESH_TOOL, "pack", "--loader", LOADER, "--program", program_path,
               "--setup", description, "--out", out]
    if lzma_options:
        command += ["--lzma", lzma_options]
    if stored:
        command.append("--stored")
    if files is not None:
        files_path = workspace.path(name + ".files")
        with open(files_path, "wb") as f:
            f.write(files)
        command += ["--files", files_path]
    done = subprocess.run(command, capture_output=True)
    if done.returncode != 0:
        raise AssertionError("kesh pack failed: %s" % done.stderr.decode(errors="replace"))
    return out


# --- Damage ------------------------------------------------------------------------

def set_table_resource_size(path, size):
    """Gives the offset table's resource another size in the resource
    directory, its bytes unchanged."""
    with open(path, "rb") as f:
        data = f.read()
    patch_bytes(path, rcdata_entry(data, TABLE_RESOURCE_ID) + 4, struct.pack("<I", size))


def read_table(path):
    with open(path, "rb") as f:
        return OffsetTable(f.read())


def patch_table(path, recompute_crc=True, signature=None, **changes):
    """Changes table fields in place; TableCrc is recomputed unless told not."""
    with open(path, "rb") as f:
        data = bytearray(f.read())
    table = OffsetTable(bytes(data))
    if signature is not None:
        table.signature = signature
    table.fields.update(changes)
    data[table.position:table.position + TABLE_SIZE] = table.encode(
        recompute_crc and "TableCrc" not in changes)
    with open(path, "wb") as f:
        f.write(data)
    return table


def truncate(path, size):
    with open(path, "r+b") as f:
        f.truncate(size)


def patch_bytes(path, offset, new):
    with open(path, "r+b") as f:
        f.seek(offset)
        f.write(new)


def xor_byte(path, offset, mask=0xFF):
    with open(path, "r+b") as f:
        f.seek(offset)
        byte = f.read(1)[0]
        f.seek(offset)
        f.write(bytes([byte ^ mask]))


def append(path, data):
    """Appends `data`; returns the offset it starts at."""
    with open(path, "ab") as f:
        offset = f.tell()
        f.write(data)
    return offset


# --- Blocks in installer files -----------------------------------------------------

def read_block(path, offset):
    with open(path, "rb") as f:
        return decode_block(f.read(), offset)


def program_content(path):
    """The program block's content (the transformed program), decoded here."""
    table = read_table(path)
    return decode_stream(read_block(path, table.ProgramOffset).stream)[:table.ProgramSize]


def setup_data_content(path):
    table = read_table(path)
    return decode_stream(read_block(path, table.SetupDataOffset + 64).stream)


def replace_program_block(path, block, program_size=None, program_crc=None):
    """Appends a new program block and points the table at it."""
    table = read_table(path)
    offset = append(path, block)
    changes = {"ProgramOffset": offset, "TotalSize": offset + len(block)}
    if program_size is not None:
        changes["ProgramSize"] = program_size
    if program_crc is not None:
        changes["ProgramCrc"] = program_crc
    patch_table(path, **changes)
    return table


def replace_setup_data_block(path, block):
    """Appends the identification and a new setup-data block and points the
    table at them."""
    offset = append(path, SETUP_DATA_ID + block)
    patch_table(path, SetupDataOffset=offset, TotalSize=offset + 64 + len(block))


# --- The test case ---------------------------------------------------------------------

class LoaderTestCase(unittest.TestCase):
    """A fresh workspace per test; its temporary directory must be empty at
    the end of every run, whatever the run was meant to show: checked for
    each run when the test ends, and at once where a test says assert_clean."""

    def setUp(self):
        self.workspace = Workspace()
        if os.environ.get("KESH_E2E_KEEP"):
            print("\nworkspace:", self.workspace.root)
        else:
            self.addCleanup(self.workspace.remove)
        self.addCleanup(self.assert_every_run_clean)

    def assert_every_run_clean(self):
        """Also: wherever the stand-in ran as the first child, what keshrun
        observed from outside is the command line the stand-in got."""
        for number, result in enumerate(self.workspace.results, 1):
            self.assertEqual(result.tmp_entries, [],
                             "run %d left files in the temporary directory" % number)
            observed, start = result.observed_program(), result.standin_start()
            if observed and start and run_member(observed, MEMBER.Process) == start["pid"]:
                self.assertEqual(run_member(observed, MEMBER.AnsiCommandLine),
                                 bytes.fromhex(start["cmdline"]),
                                 "run %d: the observed command line is not the stand-in's" % number)

    def assert_clean(self, result):
        self.assertEqual(result.tmp_entries, [], "files left in the temporary directory")

    def assert_finished(self, result):
        self.assertFalse(result.timed_out, "the run timed out: %r" % result.events)
        self.assertFalse(result.unanswerable, "a box could not be answered: %r" % result.boxes)

    def assert_boxes(self, result, expected):
        """`expected`: a list of (caption, text, buttons)."""
        self.assertEqual([box.shown for box in result.boxes], expected)

    def assert_corrupt(self, result, caption=DEFAULT_ERROR_CAPTION, text=BUILT_IN_CORRUPT_TEXT,
                       earlier=()):
        """Exactly one corrupted box (after the `earlier` boxes), exit code 1,
        nothing left behind."""
        self.assert_finished(result)
        self.assert_boxes(result, list(earlier) + [(caption, text, ("ok",))])
        self.assertEqual(result.exit_code, 1)
        self.assert_clean(result)
