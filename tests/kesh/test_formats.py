"""The formats module against the product: from the same loader, program,
files and description, kesh pack and the module build the same installer
byte for byte, and the module's readers give back every input from kesh's
installer. The other tests build and damage installers through the module,
so a fault in it shows here first."""

import unittest

# keshtest first: it puts the end-to-end harness on the path.
from keshtest import LOADER, LOADER_TEXTS, ScratchTestCase, kesh, messages_file, program_bytes, read_file
import formats  # noqa: E402
from formats import LanguageEntry, LzmaSettings, SetupHeader  # noqa: E402

GERMAN = {**LOADER_TEXTS, 148: "Einrichtung", 152: "%1 wird installiert. Fortfahren?",
          68: "Fehler beim Öffnen"}
FRENCH = {**LOADER_TEXTS, 152: "Installer %1 ? Café, garçon.", 200: "texte à part"}


def first_difference(left, right):
    for index, (a, b) in enumerate(zip(left, right)):
        if a != b:
            return index
    return min(len(left), len(right))


class FormatsAgainstKeshTest(ScratchTestCase):
    # name, [Setup] lines, languages (name, id, code page, texts), files,
    # kesh's options, the module's compression and settings.
    CASES = [
        ("two languages, compressed", {"PromptName": "Café Setup", "LanguageDetection": 1,
                                        "NoStartupPrompt": 1},
         [("Deutsch", 0x0407, 1252, GERMAN), ("Francais", 0x040C, 1252, FRENCH)],
         b"files data\n" * 300, [], True, LzmaSettings()),
        ("stored blocks", {"PromptName": "Stored"}, [("English", 0x0409, 1252, LOADER_TEXTS)],
         b"F", ["--stored"], False, LzmaSettings()),
        ("LZMA settings of its own, no files", {"PromptName": "Small", "LanguageDetection": 2},
         [("English", 0x0409, 0, LOADER_TEXTS)], None, ["--lzma", "lc=0,lp=2,pb=0,dict=4096"],
         True, LzmaSettings(lc=0, lp=2, pb=0, dict_size=4096)),
        ("no language entry", {"PromptName": "Nothing", "LanguageEntryCount": 0}, [], b"x" * 5000,
         [], True, LzmaSettings()),
    ]

    def pack_with_kesh(self, setup, languages, files, options):
        lines = ["[Setup]"] + ["%s=%s" % item for item in setup.items()]
        for index, (name, language_id, code_page, texts) in enumerate(languages):
            messages = self.write("lang%d.txt" % index, messages_file(texts))
            lines += ["[Language]", "Name=" + name, "LanguageId=0x%04X" % language_id,
                      "CodePage=%d" % code_page, "Messages=" + messages]
        description = self.write("setup.ini", ("\n".join(lines) + "\n").encode("utf-8"))
        out = self.path("kesh.exe")
        command = ["pack", "--loader", LOADER, "--program", self.path("program.exe"),
                   "--setup", description, "--out", out] + options
        if files is not None:
            command += ["--files", self.write("files.bin", files)]
        run = kesh(*command)
        self.assertEqual(run.code, 0, run.err)
        return read_file(out)

    def inputs_for_the_module(self, setup, languages, files, compress, settings):
        entries = [LanguageEntry(name.encode(), language_id, code_page,
                                 formats.messages_block({i: text.encode("cp1252") for i, text in texts.items()}))
                   for name, language_id, code_page, texts in languages]
        header = SetupHeader(setup["PromptName"].encode("cp1252"),
                             setup.get("LanguageEntryCount", len(entries)),
                             setup.get("LanguageDetection", 0), setup.get("NoStartupPrompt", 0))
        return formats.Installer(read_file(LOADER), self.program, header, entries, files or b"",
                                 compress, settings)

    def test_kesh_and_the_module_build_the_same_installer(self):
        self.program = read_file(self.write("program.exe", program_bytes(70000)))
        for name, setup, languages, files, options, compress, settings in self.CASES:
            with self.subTest(name):
                packed = self.pack_with_kesh(setup, languages, files, options)
                installer = self.inputs_for_the_module(setup, languages, files, compress, settings)
                built = installer.build()
                self.assertTrue(packed == built, "kesh's installer (%d bytes) and the module's (%d) "
                                "differ from byte %d" % (len(packed), len(built),
                                                         first_difference(packed, built)))
                # Read back, kesh's installer holds every input as it was given.
                unpacked = formats.unpack(packed)
                self.assertEqual(unpacked.program, self.program)
                self.assertEqual(unpacked.files, installer.files)
                self.assertEqual(unpacked.header.prompt_name, installer.header.prompt_name)
                self.assertEqual((unpacked.header.language_detection, unpacked.header.no_startup_prompt,
                                  unpacked.header.language_entry_count),
                                 (installer.header.language_detection, installer.header.no_startup_prompt,
                                  len(languages)))
                self.assertEqual(unpacked.entries, installer.entries)
                for entry, (_, _, _, texts) in zip(unpacked.entries, languages):
                    stored = formats.decode_messages(entry.messages_data)
                    self.assertEqual({i: stored[i].decode("cp1252") for i in texts}, texts)
                    self.assertEqual({i for i, text in enumerate(stored) if text}, set(texts))

    def test_the_readers_refuse_what_the_loader_refuses(self):
        self.program = read_file(self.write("program.exe", program_bytes(20000)))
        setup, languages, files, _, compress, settings = self.CASES[0][1:]
        good = self.inputs_for_the_module(setup, languages, files, compress, settings).build()
        table = formats.OffsetTable(good)

        def flipped(offset):
            return good[:offset] + bytes([good[offset] ^ 0x10]) + good[offset + 1:]

        cases = [
            ("a byte of the table", flipped(table.position + 20), "offset table"),
            ("one byte short", good[:-1], "TotalSize"),
            ("the SetupDataId", flipped(table.SetupDataOffset + 3), "SetupDataId"),
            ("the setup block's header", flipped(table.SetupDataOffset + 64 + 4), "setup data block"),
            ("a chunk of the program", flipped(table.ProgramOffset + 9 + 4 + 5), "program block"),
        ]
        for name, data, named in cases:
            with self.subTest(name):
                with self.assertRaisesRegex(ValueError, named):
                    formats.unpack(data)


class CallTransformTest(unittest.TestCase):
    def test_operands_are_made_absolute_and_back(self):
        # (program, encoded): the operand plus the offset behind the
        # instruction; an opcode within the last four bytes stays as it is.
        cases = [
            (b"\xE8\x00\x00\x00\x00", b"\xE8\x05\x00\x00\x00"),
            (b"\x90\xE9\xFF\xFF\xFF\xFF", b"\x90\xE9\x05\x00\x00\x00"),
            (b"\xE8\xE8\x00\x00\x00\x00", b"\xE8\xED\x00\x00\x00\x00"),
            (b"\x00\x00\x00\xE8\x01\x02\x03", b"\x00\x00\x00\xE8\x01\x02\x03"),
            (b"\xE8\x10\x00\x00\x00\xE9\x00\x00\x00\x01", b"\xE8\x15\x00\x00\x00\xE9\x0A\x00\x00\x01"),
        ]
        for program, encoded in cases:
            with self.subTest(program=program.hex()):
                self.assertEqual(formats.convert_call_targets(program, True), encoded)
                self.assertEqual(formats.convert_call_targets(encoded, False), program)


class PeImageTest(unittest.TestCase):
    def test_a_resource_image_reads_back_its_resource_and_headers(self):
        data = b"table".ljust(formats.TABLE_SIZE, b"\0")
        image = formats.resource_image(formats.RT_RCDATA, formats.TABLE_RESOURCE_ID, 0x0407, data)
        offset, size = formats.find_rcdata(image, formats.TABLE_RESOURCE_ID)
        self.assertEqual(image[offset:offset + size], data)
        pe = formats.PeImage(image)
        self.assertEqual((pe.section_names, pe.magic, pe.time_stamp), ([".rsrc"], 0x10B, 0))
        self.assertEqual(pe.directory(formats.PeImage.CERTIFICATE), (0, 0))
        self.assertEqual(pe.directory_entry(formats.PeImage.CERTIFICATE), 0x58 + 96 + 4 * 8)


class RunProtocolTest(unittest.TestCase):
    """The harness writes keshrun's jobs and reads its logs by the names the
    module takes from the header kesh and keshrun include: a declaration the
    module does not read would leave the harness with a name of its own."""

    def test_every_declaration_of_the_header_is_read(self):
        with open(formats.RUN_PROTOCOL_HEADER, encoding="utf-8") as f:
            declared = [line for line in f if line.startswith("constexpr ")]
        run = formats.RUN_PROTOCOL
        read = 1 + len(vars(run.words)) + len(vars(run.job)) + len(vars(run.events)) + len(vars(run.members))
        self.assertEqual(read, len(declared), "".join(declared))
        for table in (run.job, run.events):
            names = [entry.name for entry in vars(table).values()]
            self.assertEqual(len(names), len(set(names)), names)

    def test_job_lines_take_the_form_of_their_key(self):
        job = formats.RUN_PROTOCOL.job
        cases = [
            (job.WatchProgram, (), "watch-program"),
            (job.Log, ("Z:\\w log",), "log Z:\\w log"),
            (job.CommandLine, (b'"a" \xff',), "cmdline 22612220ff"),
            (job.Timeout, (30000,), "timeout 30000"),
            (job.Variable, ("TMP", b"Z:\\t"), "env TMP=5a3a5c74"),
            (job.WindowsVersion, ("win95", b"setup.exe"), "windows-version win95 73657475702e657865"),
        ]
        for key, values, line in cases:
            with self.subTest(key.name):
                self.assertEqual(formats.run_job_line(key, *values), line)
        with self.assertRaises(TypeError):
            formats.run_job_line(job.Timeout)


if __name__ == "__main__":
    unittest.main()
