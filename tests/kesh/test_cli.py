"""kesh as a process, the way a script or a terminal meets it: exit codes
and where output goes, the JSON report of sound and faulty installers read
with the json module against the file's own bytes, extract refusing to
write over its installer and refusing damaged messages, the progress line
on a terminal only, and packs that give the same bytes on every run."""

import json
import os
import pty
import re
import subprocess
import time
import unittest
import zlib

# keshtest first: it puts the end-to-end harness on the path.
from keshtest import (LOADER, LOADER_TEXTS, ScratchTestCase, kesh, messages_file, program_bytes,
                      project_version, read_file)
import formats  # noqa: E402
import harness  # noqa: E402
from harness import ENGLISH, Language, pack, patch_table, read_block, read_table, xor_byte

GERMAN = {148: "Setup", 152: "%1 wird installiert. Fortfahren?"}


class ExitCodeTest(ScratchTestCase):
    def test_each_kind_of_outcome_has_its_code_and_stream(self):
        installer = pack(self.scratch, program_path=self.write("p.exe", program_bytes(5000)))
        damaged = self.write("damaged.exe", read_file(installer)[:-1])
        cases = [
            # args, code, stdout begins, stderr begins
            (["--version"], 0, b"kesh %s\n" % project_version().encode(), b""),
            (["--help"], 0, b"usage: kesh COMMAND", b""),
            (["help", "extract"], 0, b"usage: kesh extract", b""),
            (["pack", "--help"], 0, b"usage: kesh pack", b""),
            (["inspect", installer], 0, b"Offset table", b""),
            ([], 2, b"", b"kesh: no command given\nusage: kesh pack"),
            (["inspect"], 2, b"", b"kesh: inspect takes one installer file\nusage: kesh inspect"),
            (["pack", "--lzma", "pb=5", "--program", "p", "--setup", "s", "--out", "o"], 2, b"",
             b"kesh: --lzma: pb must be at most 4\nusage: kesh pack"),
            (["inspect", self.path("missing.exe")], 1, b"",
             b"kesh: %s: cannot open: %s\n" % (self.path("missing.exe").encode(),
                                                harness.system_text("no such file").encode())),
            (["inspect", "-q", damaged], 1, b"", b"kesh: %s: the file is " % damaged.encode()),
            (["extract", damaged, self.path("out.exe")], 1, b"", b"kesh: %s: the file is " % damaged.encode()),
        ]
        for args, code, out, err in cases:
            with self.subTest(args=args):
                run = kesh(*args)
                self.assertEqual(run.code, code, run.err)
                self.assertTrue(run.out.startswith(out), run.out[:200])
                if not out:
                    self.assertEqual(run.out, b"")
                self.assertTrue(run.err.startswith(err), run.err)
                if not err:
                    self.assertEqual(run.err, b"")
        self.assertFalse(os.path.exists(self.path("out.exe")))


    def test_the_help_speaks_of_the_system_it_runs_on(self):
        run = kesh("help", "run")
        self.assertEqual((run.code, run.err), (0, b""))
        shown = run.out.decode()
        where = "natively" if harness.KESH_ON_WINDOWS else "headless under Wine"
        self.assertIn("\nRun an installer %s and report what a user would see.\n" % where, shown)
        # Shown on Linux only: kesh.exe names Wine only to say which options are not its own.
        linux_only = ["--lang NAME", "--arch ARCH", "--windows-version VERSION", "--prefix DIR",
                      "--screenshots DIR", "Linux locale", "Xvfb", "XDG_CACHE_HOME", "kesh(1)",
                      "quote them\nfor Windows yourself"]
        windows_only = ["--lang, --arch, --windows-version, --prefix and --screenshots\n"
                        "are for runs under Wine on Linux, and refused here",
                        "What follows -- reaches the installer exactly as typed", "kesh.md"]
        for text in linux_only + windows_only:
            with self.subTest(text=text):
                self.assertEqual(text in shown, harness.KESH_ON_WINDOWS == (text in windows_only))
        general = kesh("--help").out.decode()
        self.assertIn(("kesh.md, beside kesh.exe," if harness.KESH_ON_WINDOWS else "kesh(1)") +
                      " describes the installer description and the\nmessages files.", general)

class JsonReportTest(ScratchTestCase):
    def pack_sample(self, **options):
        self.program = program_bytes(30000)
        # PromptName is stored once: both code pages must write it alike.
        languages = [Language(name="English", language_id=0x0409, code_page=1252, messages=ENGLISH),
                     Language(name="Deutsch", language_id=0x0407, code_page=1252, messages=GERMAN)]
        options.setdefault("languages", languages)
        return pack(self.scratch, program_path=self.write("program.exe", self.program),
                    prompt_name="Caf\xe9 Setup", no_startup_prompt=1, language_detection=1,
                    **options)

    def inspect_json(self, installer):
        run = kesh("inspect", "--json", installer)
        document = json.loads(run.out)  # the whole of stdout is one document
        return run, document

    def test_a_sound_installer_reports_every_field(self):
        installer = self.pack_sample()
        run, doc = self.inspect_json(installer)
        self.assertEqual((run.code, run.err), (0, b""))
        self.assertIsNone(doc["fault"])
        self.assertEqual(doc["file"], installer)
        self.assertEqual(doc["file_size"], os.path.getsize(installer))
        # Each field against what it must be from how the installer was
        # made, not against the table kesh wrote: the files data behind the
        # loader, the identification and setup block behind them, the
        # program block last.
        files_offset, setup_data_offset = harness.packed_offsets()
        program_offset = read_block(installer, setup_data_offset + 64).end
        fields = dict(Version=1, TotalSize=os.path.getsize(installer), ProgramOffset=program_offset,
                      ProgramSize=len(self.program), ProgramCrc=zlib.crc32(self.program),
                      SetupDataOffset=setup_data_offset, FilesOffset=files_offset)
        table_bytes = formats.encode_table(fields)
        resource_offset = harness.find_rcdata(read_file(LOADER), 11111)[0]
        self.assertEqual(doc["table"], dict(fields, TableCrc=zlib.crc32(table_bytes[:40]),
                                            resource_offset=resource_offset,
                                            Signature=harness.TABLE_SIGNATURE.hex().upper(),
                                            usual_signature=True, checked=True))
        self.assertTrue(doc["setup_data_id_ok"])
        # Both blocks are smaller than 64 KiB: the smallest dictionary.
        lzma = {"lc": 3, "lp": 0, "pb": 2, "dictionary_size": 65536}
        for name, offset in (("setup_data", setup_data_offset + 64), ("program", program_offset)):
            block = read_block(installer, offset)
            self.assertEqual(doc["blocks"][name],
                             {"offset": offset, "IsCompressed": 1, "PayloadSize": block.payload_size,
                              "chunks": len(block.chunks), "stray_bytes": 0, "lzma": lzma}, name)
        self.assertEqual(doc["header"], {"PromptName": "Caf\xe9 Setup",
                                         "PromptName_hex": b"Caf\xe9 Setup".hex(),
                                         "LanguageEntryCount": 2,
                                         "LanguageDetection": 1, "NoStartupPrompt": 1})
        names = [(l["index"], l["name"], l["name_hex"], l["LanguageId"], l["CodePage"],
                  l["messages"]["status"]) for l in doc["languages"]]
        self.assertEqual(names, [(0, "English", b"English".hex(), 0x0409, 1252, "ok"),
                                 (1, "Deutsch", b"Deutsch".hex(), 0x0407, 1252, "ok")])
        self.assertEqual(doc["languages"][1]["messages"]["texts"]["152"],
                         {"name": "msgPromptText", "text": GERMAN[152],
                          "hex": GERMAN[152].encode("cp1252").hex()})
        self.assertEqual(sorted(map(int, doc["languages"][0]["messages"]["texts"])),
                         [47, 66, 68, 69, 96, 97, 98, 108, 148, 149, 152])
        for language in doc["languages"]:
            self.assertGreater(language["messages"]["size"], 80)
        self.assertEqual(doc["program"], {"size": len(self.program), "crc": zlib.crc32(self.program)})
        self.assertEqual(doc["signature"], {"signed": False})

    def test_the_document_is_laid_out_as_one_dump_would_lay_it_out(self):
        # The languages are written one at a time: the layout must not show it.
        quoted = [Language(name='Say "Hi" \\o/', code_page=1252, messages=ENGLISH),
                  Language(name="Caf\xe9", code_page=1252, raw=b"\1\2\3"),
                  Language(name="Tab\there", code_page=1252, raw=b"")]
        cases = [("sound", {}), ("no language", {"languages": [], "entry_count": 0}),
                 ("quotes, a code page and damaged messages", {"languages": quoted})]
        for name, options in cases:
            with self.subTest(name):
                run, doc = self.inspect_json(self.pack_sample(**options))
                self.assertEqual(run.out.decode("utf-8"),
                                 json.dumps(doc, indent=2, ensure_ascii=False) + "\n")
                self.assertEqual(len(doc["languages"]), len(options.get("languages", "12")))

    def test_stored_blocks_say_so(self):
        _, doc = self.inspect_json(self.pack_sample(stored=True))
        self.assertEqual([doc["blocks"][name]["IsCompressed"] for name in ("setup_data", "program")],
                         [0, 0])
        self.assertEqual([doc["blocks"][name]["lzma"] for name in ("setup_data", "program")],
                         [None, None])

    def test_each_block_gets_the_smallest_dictionary_that_holds_it(self):
        # name, program size, --lzma, then lc, lp, pb and the dictionary sizes
        # of the setup data (a few KB: always the smallest) and the program.
        cases = [
            ("under 64 KiB: the smallest", 30000, None, (3, 0, 2), 65536),
            ("just over 64 KiB: 1.5 * 64 KiB", 65537, None, (3, 0, 2), 98304),
            ("1.2 MB: 1.5 MiB", 1200000, None, (3, 0, 2), 1572864),
            ("1.6 MB: 2 MiB", 1600000, None, (3, 0, 2), 2097152),
            ("--lzma dict= sets both blocks", 1200000, "dict=4096", (3, 0, 2), 4096),
            ("--lzma without dict keeps the fitted sizes", 65537, "lc=0,lp=2,pb=0", (0, 2, 0),
             98304),
        ]
        for name, size, options, (lc, lp, pb), program_dictionary in cases:
            with self.subTest(name):
                program = self.write("program-%d.exe" % size, program_bytes(size))
                installer = pack(self.scratch, name="setup-%d.exe" % size, program_path=program,
                                 lzma_options=options)
                run, doc = self.inspect_json(installer)
                self.assertEqual(run.code, 0, run.err)
                setup_dictionary = 4096 if options and "dict=" in options else 65536
                for block, dictionary in (("setup_data", setup_dictionary),
                                          ("program", program_dictionary)):
                    self.assertEqual(doc["blocks"][block]["lzma"],
                                     {"lc": lc, "lp": lp, "pb": pb, "dictionary_size": dictionary},
                                     block)
                text = kesh("inspect", installer).out.decode()
                self.assertIn("program block: compressed, PayloadSize %d, %d chunks, CRCs ok; "
                              "LZMA lc=%d lp=%d pb=%d, dictionary %d bytes\n"
                              % (doc["blocks"]["program"]["PayloadSize"],
                                 doc["blocks"]["program"]["chunks"], lc, lp, pb,
                                 program_dictionary), text)

    def test_a_faulty_installer_gives_its_first_fault_and_what_came_before(self):
        def program_chunk(path):
            xor_byte(path, read_table(path).ProgramOffset + 9 + 4 + 10)

        def program_crc(path):
            patch_table(path, ProgramCrc=read_table(path).ProgramCrc ^ 1)

        broken = [Language(name="English", code_page=1252, messages=ENGLISH),
                  Language(name="Bad", code_page=1252, raw=b"\1\2\3")]
        cases = [
            # name, pack options, damage, fault begins, the last part that is there, the
            # languages' messages status
            ("TableCrc wrong", {}, lambda p: patch_table(p, TableCrc=0), "TableCrc is 0x", "table",
             []),
            ("one byte short", {}, lambda p: harness.truncate(p, os.path.getsize(p) - 1),
             "the file is", "table", []),
            # The setup data comes before the program: a damaged program block
            # leaves the languages read and checked.
            ("a program chunk", {}, program_chunk, "program block at ", "header", ["ok", "ok"]),
            ("ProgramCrc wrong", {}, program_crc, "program block: the decoded program's CRC-32 is",
             "header", ["ok", "ok"]),
            ("damaged messages", {"languages": broken}, lambda p: None,
             'language 1 ("Bad"): its messages data is damaged: the block is 3 bytes long',
             "program", ["ok", "damaged"]),
        ]
        for name, options, damage, fault, last, statuses in cases:
            with self.subTest(name):
                installer = self.pack_sample(**options)
                damage(installer)
                run, doc = self.inspect_json(installer)
                self.assertEqual(run.code, 1)
                self.assertTrue(doc["fault"].startswith(fault), doc["fault"])
                self.assertEqual(run.err.decode(), "kesh: %s: %s\n" % (installer, doc["fault"]))
                reached = {"table": doc["table"] is not None and not doc["table"]["checked"],
                           "setup_data": doc["blocks"]["setup_data"] is not None
                           and doc["header"] is None,
                           "header": doc["header"] is not None and doc["program"] is None,
                           "program": doc["program"] is not None and doc["signature"] is None}
                self.assertEqual([part for part, there in reached.items() if there], [last])
                self.assertEqual([l["messages"]["status"] for l in doc["languages"]], statuses)
                if statuses:
                    self.assertEqual([l["name"] for l in doc["languages"]],
                                     ["English", "Bad" if "damaged" in statuses else "Deutsch"])
                if "damaged" in statuses:
                    self.assertEqual(doc["languages"][1]["messages"]["damage"],
                                     "the block is 3 bytes long, not more than 80")
                text = kesh("inspect", installer)
                self.assertEqual(text.code, 1)
                self.assertEqual("Languages:\n" in text.out.decode(), bool(statuses))

    def test_a_file_that_cannot_be_read_is_a_fault_too(self):
        run, doc = self.inspect_json(self.path("missing.exe"))
        self.assertEqual(run.code, 1)
        self.assertEqual(doc["fault"], "cannot open: " + harness.system_text("no such file"))
        self.assertIsNone(doc["table"])
        self.assertEqual(doc["languages"], [])


def run_on_terminal(args, cwd):
    """Runs kesh with stderr on a pseudo-terminal; returns (exit code, what
    the terminal got). stdout goes to a file."""
    master, slave = pty.openpty()
    with open(os.path.join(cwd, "stdout.txt"), "wb") as out:
        process = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=out, stderr=slave, cwd=cwd)
    os.close(slave)
    got = b""
    while True:
        try:
            piece = os.read(master, 65536)
        except OSError:  # EIO: the last writer has gone
            break
        if not piece:
            break
        got += piece
    os.close(master)
    return process.wait(), terminal_text(got)


def terminal_text(drawn):
    """What a terminal shows of `drawn`. kesh.exe under Wine writes to a
    Windows console, which Wine draws on the terminal with cursor commands:
    a space as erase-and-step, the cursor hidden around each character, a
    line's end with one carriage return more."""
    if not harness.KESH_ON_WINDOWS:
        return drawn
    drawn = re.sub(rb"\x1b\[\??[0-9;]*[A-Za-z]", b"", drawn.replace(b"\x1b[K\x1b[1C", b" "))
    return re.sub(rb"\r+\n", b"\n", drawn)


def short_form(path):
    """The path as Windows spells it in 8.3 names: Wine's cmd gives the
    short name of each part that has one."""
    done = subprocess.run([os.path.join(harness.ROOT, "scripts", "wine-run64"), "cmd", "/c",
                           "for %I in (" + harness.windows_path(path) + ") do @echo %~sI"],
                          capture_output=True, text=True, timeout=120)
    return done.stdout.strip().splitlines()[-1]


class ExtractTest(ScratchTestCase):
    def test_an_out_that_is_the_installer_is_refused_and_changes_nothing(self):
        installer = pack(self.scratch, program_path=self.write("p.exe", program_bytes(5000)))
        os.link(installer, self.path("hard-link.exe"))
        os.symlink(installer, self.path("symbolic-link.exe"))
        cases = [
            # name, OUT, the same file by another name
            ("the same path", installer, False),
            ("spelt with ./", os.path.join(self.scratch.root, ".", os.path.basename(installer)),
             False),
            ("a hard link", self.path("hard-link.exe"), True),
            ("a symbolic link", self.path("symbolic-link.exe"), True),
        ]
        if harness.KESH_ON_WINDOWS:
            short = short_form(installer)
            self.assertNotEqual(short.lower(), harness.windows_path(installer).lower(),
                                "the scratch folder has a short name")
            cases += [
                ("the 8.3 name", short, False),
                ("the \\\\?\\ form", "\\\\?\\" + harness.windows_path(installer), False),
                ("a trailing dot", installer + ".", False),
                ("in capitals", installer.upper(), False),
            ]
        before = read_file(installer)
        names = sorted(os.listdir(self.scratch.root))
        for name, out, other_name in cases:
            with self.subTest(name):
                run = kesh("extract", installer, out)
                self.assertEqual(run.code, 2, run.err)
                self.assertEqual(run.err.decode().splitlines()[0],
                                 "kesh: OUT %s is also the installer (%s%s): the program would "
                                 "replace it; name another output file"
                                 % (out, installer, ", the same file" if other_name else ""))
                self.assertIn("usage: kesh extract", run.err.decode())
                self.assertEqual(run.out, b"")
                self.assertEqual(read_file(installer), before)
                self.assertEqual(sorted(os.listdir(self.scratch.root)), names)
                self.assertTrue(os.path.islink(self.path("symbolic-link.exe")))
        # Another name for the output still extracts.
        run = kesh("extract", "-q", installer, self.path("program.exe"))
        self.assertEqual(run.code, 0, run.err)
        self.assertEqual(read_file(self.path("program.exe")), program_bytes(5000))

    def test_damaged_messages_of_any_language_are_refused_in_inspects_words(self):
        few_texts = formats.messages_block({152: b"Install %1?"}, texts=2)
        cases = [
            # name, the second language's MessagesData, the damage
            ("a block too short", b"\1\2\3", "the block is 3 bytes long, not more than 80"),
            ("too few texts", few_texts, "the block holds only 2 texts, not 207"),
        ]
        for name, raw, damage in cases:
            with self.subTest(name):
                installer = pack(self.scratch, program_path=self.write("p.exe", program_bytes(5000)),
                                 languages=[Language(name="English", messages=ENGLISH),
                                            Language(name="Bad", raw=raw)])
                out = self.path("program.exe")
                run = kesh("extract", installer, out)
                self.assertEqual((run.code, run.out), (1, b""), run.err)
                self.assertEqual(run.err.decode(),
                                 'kesh: %s: language 1 ("Bad"): its messages data is damaged: %s\n'
                                 % (installer, damage))
                self.assertEqual(run.err, kesh("inspect", "-q", installer).err)
                self.assertFalse(os.path.exists(out))
                self.assertEqual([n for n in os.listdir(self.scratch.root) if ".kesh-" in n], [])


class ProgressTest(ScratchTestCase):
    def test_progress_only_on_a_terminal_without_quiet_for_large_programs(self):
        large = self.write("large.exe", program_bytes(9 << 20, seed=2))
        small = self.write("small.exe", program_bytes(1 << 20, seed=3))
        self.write("en.txt", messages_file(LOADER_TEXTS))
        description = self.write("setup.ini", b"[Setup]\nPromptName=x\n[Language]\nName=English\n"
                                              b"LanguageId=0x0409\nMessages=en.txt\n")
        packs = {}

        def pack_args(program, out, *extra):
            packs[out] = self.path(out)
            return [harness.KESH_TOOL, "pack", "--loader", LOADER, "--program", program,
                    "--setup", description, "--out", self.path(out), *extra]

        cases = [
            # name, args, on a terminal, the progress expected (None: nothing at all)
            ("pack", pack_args(large, "a.exe"), True, b"kesh: compressing the program: 100%"),
            ("pack --quiet", pack_args(large, "b.exe", "--quiet"), True, None),
            ("pack to a pipe", pack_args(large, "c.exe"), False, None),
            ("pack of a small program", pack_args(small, "d.exe"), True, None),
            ("pack --stored", pack_args(large, "e.exe", "--stored"), True, None),
            ("inspect", [harness.KESH_TOOL, "inspect", self.path("a.exe")], True,
             b"kesh: decoding the program: 100%"),
            ("inspect -q", [harness.KESH_TOOL, "inspect", "-q", self.path("a.exe")], True, None),
            ("inspect to a pipe", [harness.KESH_TOOL, "inspect", self.path("a.exe")], False, None),
            ("extract", [harness.KESH_TOOL, "extract", self.path("a.exe"), self.path("x.exe")],
             True, b"kesh: decoding the program: 100%"),
            ("extract --quiet",
             [harness.KESH_TOOL, "extract", "--quiet", self.path("a.exe"), self.path("y.exe")],
             True, None),
        ]
        for name, args, terminal, progress in cases:
            with self.subTest(name):
                if terminal:
                    code, err = run_on_terminal(args, self.scratch.root)
                else:
                    done = subprocess.run(args, capture_output=True, stdin=subprocess.DEVNULL)
                    code, err = done.returncode, done.stderr
                self.assertEqual(code, 0, err)
                if progress is None:
                    self.assertEqual(err, b"")
                    continue
                self.assertEqual(err.count(progress), 1, "100% is drawn once")
                self.assertRegex(err, rb"\r" + progress + rb"  [0-9]+\.[0-9] MB/s \r?\n$")
                self.assertRegex(err, rb"\rkesh: [a-z ]+: +[0-9]{1,2}%  [0-9]+\.[0-9] MB/s ",
                                 "a share below 100% was shown on the way")


class ReproducibleTest(ScratchTestCase):
    def test_the_same_inputs_give_the_same_bytes(self):
        program = self.write("program.exe", program_bytes(200000))
        files = self.write("files.bin", b"files data")
        outputs = []
        for run, (folder, env) in enumerate([
                ("one", {"TZ": "UTC", "LC_ALL": "C"}),
                ("second-run", {"TZ": "Asia/Tokyo", "LC_ALL": "C.UTF-8", "SOURCE_DATE_EPOCH": "86400"})]):
            os.mkdir(self.path(folder))
            for name, text in (("setup.ini", b"[Setup]\nPromptName=Same\n[Language]\nName=English\n"
                                              b"Messages=en.txt\n"),
                               ("en.txt", b"152=This will install %1.\n")):
                with open(os.path.join(self.path(folder), name), "wb") as f:
                    f.write(text)
            if run:
                time.sleep(1.1)  # a clock that went into the file would now show
            done = subprocess.run(
                [harness.KESH_TOOL, "pack", "--loader", LOADER, "--program", program, "--files", files,
                 "--setup", "setup.ini", "--out", "installer-%s.exe" % folder],
                cwd=self.path(folder), env=dict(os.environ, **env), capture_output=True)
            self.assertEqual(done.returncode, 0, done.stderr)
            outputs.append(self.read(os.path.join(folder, "installer-%s.exe" % folder)))
        self.assertEqual(outputs[0], outputs[1])


if __name__ == "__main__":
    unittest.main()
