"""The end-to-end harness: one persistent wineserver for the test prefix,
installers packed with kesh from a few lines in the test, ways to damage
them, and runs of Windows programs through keshrun, the Windows half of
kesh run, with scripted answers."""

import atexit
import json
import lzma
import os
import shutil
import struct
import subprocess
import tempfile
import unittest
import zlib
from dataclasses import dataclass, field

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))

KESH_TOOL = os.environ.get("KESH_TOOL", os.path.join(ROOT, "build", "native", "tools", "kesh", "kesh"))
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
    env = dict(os.environ)
    env.update(WINEPREFIX=PREFIX, WINEDEBUG="-all", LC_ALL=locale, LANG=locale)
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
        found = [e for e in self.events if e["event"] == "program"]
        return found[0] if found else None

    def standin_start(self):
        starts = [e for e in self.standin if e["event"] == "start"]
        return starts[0] if len(starts) == 1 else None

    def standin_results(self):
        return [(bytes.fromhex(e["action"]).decode(), e["result"])
                for e in self.standin if e["event"] == "action"]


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
        lines = ["log " + windows_path(log), "timeout %d" % int(timeout * 1000),
                 "default " + default, "watch-program",
                 ("cmdline-utf8 " if wide else "cmdline ") + command_line.hex()]
        if directory is not None:
            lines.append("directory " + windows_path(directory).encode().hex())
        lines += ["answer " + a for a in answers]
        lines += ["env %s=%s" % (k, v.encode("latin-1").hex()) for k, v in variables.items()]
        lines += ["env-utf8 %s=%s" % (k, v.encode("utf-8").hex()) for k, v in (wide_env or {}).items()]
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
        errors = [e for e in events if e["event"] == "error"]
        if errors:
            raise AssertionError("keshrun error: %r" % errors)
        exits = [e["code"] for e in events if e["event"] == "exit"]
        timed_out = any(e["event"] == "timeout" for e in events)
        unanswerable = any(e["event"] == "unanswerable" for e in events)
        if not exits and not timed_out and not unanswerable:
            raise AssertionError("keshrun left no result: %r" % events)
        boxes = [Box(bytes.fromhex(e["caption"]), bytes.fromhex(e["text"]), tuple(e["buttons"]),
                     e["answer"], e["clicked"], e["pid"]) for e in events if e["event"] == "box"]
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

TABLE_SIGNATURE = bytes.fromhex("72446C507453CDE6D77B0B2A")
TABLE_FIELDS = ("Version", "TotalSize", "ProgramOffset", "ProgramSize", "ProgramCrc",
                "SetupDataOffset", "FilesOffset", "TableCrc")
SETUP_DATA_ID = b"Tov Setup Setup Data (5.1.7)" + bytes(36)


class PeImage:
    """The headers of a PE file: its data directories and where an RVA lies
    in the file."""

    IMPORT, RESOURCE, DELAY_IMPORT = 1, 2, 13  # data directory indexes

    def __init__(self, data):
        self.data = data
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise AssertionError("no PE signature")
        sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
        optional = pe + 24
        magic = struct.unpack_from("<H", data, optional)[0]
        self._directories = optional + (96 if magic == 0x10B else 112)
        self._directory_count = struct.unpack_from("<I", data, self._directories - 4)[0]
        table = optional + optional_size
        self._spans = [struct.unpack_from("<8xIIII", data, table + 40 * i) for i in range(sections)]

    def directory(self, index):
        """(RVA, size) of a data directory; (0, 0) when the file has none."""
        if index >= self._directory_count:
            return 0, 0
        return struct.unpack_from("<II", self.data, self._directories + 8 * index)

    def offset(self, rva):
        for size, address, raw_size, raw in self._spans:
            if address <= rva < address + max(size, raw_size):
                return raw + rva - address
        raise AssertionError("RVA 0x%x lies in no section" % rva)

    def text(self, rva):
        """The zero-terminated text at an RVA."""
        start = self.offset(rva)
        end = self.data.index(b"\0", start)
        return self.data[start:end]


def import_names(data):
    """The DLL names of a PE file's import directory, in their order."""
    image = PeImage(data)
    names = []
    rva, _ = image.directory(PeImage.IMPORT)
    position = image.offset(rva) if rva else None
    while position is not None:
        fields = struct.unpack_from("<5I", data, position)  # the last all zero
        if not any(fields):
            break
        names.append(image.text(fields[3]))
        position += 20
    return names


def find_rcdata(data, resource_id):
    """(file offset, size) of an RT_RCDATA resource of a PE file, found
    through its resource directory."""
    rva, size = struct.unpack_from("<II", data, rcdata_entry(data, resource_id))
    return PeImage(data).offset(rva), size


def rcdata_entry(data, resource_id):
    """The file offset of an RT_RCDATA resource's data entry: its RVA and
    size, found through the resource directory."""
    image = PeImage(data)
    root = image.offset(image.directory(PeImage.RESOURCE)[0])

    def entry(directory, wanted):
        named, numbered = struct.unpack_from("<12xHH", data, directory)
        for i in range(named + numbered):
            ident, target = struct.unpack_from("<II", data, directory + 16 + 8 * i)
            if wanted is None or ident == wanted:
                return target & 0x7FFFFFFF, bool(target & 0x80000000)
        raise AssertionError("no resource entry %r" % wanted)

    types, _ = entry(root, 10)
    names, _ = entry(root + types, resource_id)
    languages, _ = entry(root + names, None)
    return root + languages


def set_table_resource_size(path, size):
    """Gives the offset table's resource another size in the resource
    directory, its bytes unchanged."""
    with open(path, "rb") as f:
        data = f.read()
    patch_bytes(path, rcdata_entry(data, 11111) + 4, struct.pack("<I", size))


class OffsetTable:
    """The 44-byte table as it lies in an installer file: the loader's
    resource RT_RCDATA 11111."""

    def __init__(self, data):
        self.position, size = find_rcdata(data, 11111)
        if size != 44:
            raise AssertionError("the offset table resource has %d bytes" % size)
        raw = data[self.position:self.position + 44]
        self.signature = raw[:12]
        self.fields = dict(zip(TABLE_FIELDS, struct.unpack("<8I", raw[12:])))

    def __getattr__(self, name):
        if name in TABLE_FIELDS:
            return self.fields[name]
        raise AttributeError(name)

    def encode(self, recompute_crc=True):
        body = self.signature + struct.pack("<7I", *(self.fields[f] for f in TABLE_FIELDS[:7]))
        crc = zlib.crc32(body) if recompute_crc else self.fields["TableCrc"]
        return body + struct.pack("<I", crc)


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
    data[table.position:table.position + 44] = table.encode(recompute_crc and "TableCrc" not in changes)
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


# --- Compressed blocks -------------------------------------------------------------

CHUNK = 4096


@dataclass
class Block:
    """A compressed block as found in a file: header fields, chunk data."""
    offset: int
    header_crc: int
    payload_size: int
    is_compressed: int
    chunks: list            # (file offset of the chunk's CRC, data)

    @property
    def stream(self):
        return b"".join(data for _, data in self.chunks)

    @property
    def end(self):
        return self.offset + 9 + self.payload_size


def read_block(path, offset):
    with open(path, "rb") as f:
        f.seek(offset)
        header_crc, payload_size, is_compressed = struct.unpack("<IIB", f.read(9))
        chunks, left, position = [], payload_size, offset + 9
        while left >= 5:
            crc = f.read(4)
            data = f.read(min(CHUNK, left - 4))
            chunks.append((position, data))
            position += 4 + len(data)
            left -= 4 + len(data)
    return Block(offset, header_crc, payload_size, is_compressed, chunks)


def frame_block(stream, is_compressed=1, payload_size=None, chunk_crc_damage=None):
    """Frames a data stream as a block: the header's CRC over its 5 bytes,
    then chunks of up to 4096 bytes, each behind its CRC-32."""
    body = bytearray()
    for index, start in enumerate(range(0, len(stream), CHUNK)):
        piece = stream[start:start + CHUNK]
        crc = zlib.crc32(piece)
        if index == chunk_crc_damage:
            crc ^= 1
        body += struct.pack("<I", crc) + piece
    header = struct.pack("<IB", len(body) if payload_size is None else payload_size, is_compressed)
    return struct.pack("<I", zlib.crc32(header)) + header + bytes(body)


def lzma_properties(lc=3, lp=0, pb=2):
    return (pb * 5 + lp) * 9 + lc


def lzma_stream(content, lc=3, lp=0, pb=2, dict_size=1 << 16, properties=None,
                header_dict_size=None):
    """A stream in the blocks' form: properties byte, dictionary size, then
    raw LZMA1 data (Python's encoder always ends it with an end mark)."""
    encoder = lzma.LZMACompressor(format=lzma.FORMAT_RAW, filters=[
        {"id": lzma.FILTER_LZMA1, "lc": lc, "lp": lp, "pb": pb, "dict_size": dict_size}])
    data = encoder.compress(content) + encoder.flush()
    props = lzma_properties(lc, lp, pb) if properties is None else properties
    size = dict_size if header_dict_size is None else header_dict_size
    return bytes([props]) + struct.pack("<I", size) + data


def decode_stream(stream):
    """The content of an LZMA stream in the blocks' form."""
    props, dict_size = stream[0], struct.unpack("<I", stream[1:5])[0]
    pb, rest = divmod(props, 45)
    lp, lc = divmod(rest, 9)
    decoder = lzma.LZMADecompressor(format=lzma.FORMAT_RAW, filters=[
        {"id": lzma.FILTER_LZMA1, "lc": lc, "lp": lp, "pb": pb, "dict_size": max(dict_size, 4096)}])
    return decoder.decompress(stream[5:])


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
            if observed and start and observed["pid"] == start["pid"]:
                self.assertEqual(bytes.fromhex(observed["cmdline_ansi"]), bytes.fromhex(start["cmdline"]),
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
