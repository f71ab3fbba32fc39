// kesh pack, inspect and extract end to end on a synthetic loader (native:
// nothing is run): the layout written, round trips, the options, damage
// named precisely by inspect, and failed packs that leave nothing behind.

#include <gtest/gtest.h>

#include "ErrorText.h"
#include "SamplePe.h"

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "data/Compress.h"
#include "data/LZMA.h"
#include "data/SetupEnt.h"
#include "data/SetupWriter.h"
#include "data/Struct.h"
#include "support/Crc32.h"
#include "tools/kesh/Cli.h"
#include "tools/kesh/Installation.h"
#include "tools/kesh/pack/PackCommand.h"
#include "support/MemoryFile.h"
#include "tools/kesh/inspect/Inspect.h"
#include "tools/kesh/files/KeshFiles.h"
#include "tools/kesh/pack/MessagesFile.h"
#include "tools/kesh/pack/Pack.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Drives kesh pack, inspect and extract inside the test process through RunKesh, with string
// streams in place of stdout and stderr, so that a RunResult holds the exit code and the text of a
// call. The KeshPack fixture writes a loader, a program, message texts and a description into a
// fresh folder; Pack turns them into setup.exe there, and inspect and extract read that file back.
// The damage suites pack first and then change bytes of the installer, while the fault suite
// changes the inputs before packing. The last tests check the LZMA settings parser and the
// conventions of the command line.
struct RunResult {
  int Code;
  std::string Out;
  std::string Err;
};

// A program with call and jump opcodes throughout, longer than two chunks,
// behind the headers of a PE executable (pack refuses anything else).
Bytes SampleProgram(size_t size) {
  Bytes program = BuildSamplePe({});
  // A fixed seed gives the same program in each run, so offsets and chunk counts do not vary
  // between runs.
  uint32_t state = 12345;
  for (size_t i = program.size(); i < size; ++i) {
    // The unsigned arithmetic wraps modulo 2^32, which this generator relies on.
    state = state * 1103515245u + 12345u;
    // The mask applies to the second branch alone, so offsets divisible by 7 get 0xE8, the x86
    // call opcode, and the others a value from 0 to 15. At about four random bits in six of seven
    // bytes, 20000 bytes cannot shrink far below 8500, which keeps the packed program longer than
    // two chunks of 4096.
    program.push_back(i % 7 == 0 ? 0xE8 : uint8_t(state >> 24) & 0x0F);
  }
  return program;
}

// The eleven texts the loader shows, so that a pack has nothing to warn of.
std::string LoaderTexts(const std::string& prompt) {
  // Message 152 has to stay on the eleventh line: the WarningWithWerror case expects its warning
  // at de.txt:11. The prompt goes in as given, so a caller who wants no warning must include %1 in
  // it.
  return "47=Cannot create %1\n66=No restart\n68=Error\n69=No name in %1\n"
         "96=%1: %2 %3\n97=Cannot extract\n98=Cannot start\n108=Not on %1\n"
         "148=Setup\n149=Damaged\n152=" + prompt + "\n";
}

class KeshPack : public testing::Test {
public:
  void SetUp() override {
    char pattern[] = "/tmp/kesh-pack-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    Dir = std::string(pattern) + "/";
    // Type 10 is RT_RCDATA and 11111 is the resource that pack looks for. Its 44 zero bytes are
    // the blank offset table that pack fills in; a table with any other byte set counts as an
    // installer's.
    Loader = BuildSamplePe({{10, 11111, 0x0409, Bytes(44, 0)}}, 3000);
    Program = SampleProgram(20000);
    Write("loader.exe", Loader);
    Write("program.exe", Program);
    Write("files.bin", Bytes{'F', 'I', 'L', 'E', 'S'});
    WriteText("en.txt", LoaderTexts("This will install %1. Continue?"));
    WriteText("de.txt", LoaderTexts("%1 wird installiert. Fortfahren?"));
    WriteText("setup.ini",
              "[Setup]\nPromptName=My Program\nNoStartupPrompt=1\nLanguageDetection=1\n"
              "[Language]\nName=English\nLanguageId=0x0409\nMessages=en.txt\n"
              "[Language]\nName=Deutsch\nLanguageId=0x0407\nCodePage=1252\nMessages=de.txt\n");
  }
  void TearDown() override { std::filesystem::remove_all(Dir); }

  void Write(const std::string& name, const Bytes& bytes) {
    WriteFileReplacing(Dir + name, bytes.data(), bytes.size(), false);
  }
  void WriteText(const std::string& name, const std::string& text) {
    Write(name, Bytes(text.begin(), text.end()));
  }
  Bytes Read(const std::string& name) { return ReadBinaryFile(Dir + name); }

  // The arguments start with the command; no program name comes before it.
  RunResult Run(std::vector<std::string> args) {
    std::ostringstream out, err;
    const int code = RunKesh(args, out, err);
    return {code, out.str(), err.str()};
  }
  // The four options here are passed in each call, with the extra ones behind them. A test that
  // gives --out again therefore gives it twice, which the OptionTwice cases rely on.
  RunResult Pack(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"pack",    "--loader", Dir + "loader.exe",
                                     "--program", Dir + "program.exe", "--setup",
                                     Dir + "setup.ini", "--out", Dir + "setup.exe"};
    args.insert(args.end(), extra.begin(), extra.end());
    return Run(args);
  }
  RunResult Inspect() { return Run({"inspect", Dir + "setup.exe"}); }

  std::vector<std::string> DirectoryEntries() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Dir))
      names.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted to let two listings be
    // compared for equality.
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string Dir;
  Bytes Loader;
  // Loader and Program are copies of what SetUp wrote. Pack reads the files, not these fields, so
  // a test that changes Program must also write program.exe again.
  Bytes Program;
};

TEST_F(KeshPack, RoundTripThroughInspectAndExtract) {
  const RunResult pack = Pack({"--files", Dir + "files.bin"});
  ASSERT_EQ(pack.Code, 0) << pack.Err;
  const RunResult inspect = Inspect();
  EXPECT_EQ(inspect.Code, 0) << inspect.Err;
  EXPECT_EQ(inspect.Err, "");
  EXPECT_NE(inspect.Out.find("PromptName         \"My Program\""), std::string::npos)
      << inspect.Out;
  EXPECT_NE(inspect.Out.find("NoStartupPrompt    1"), std::string::npos);
  EXPECT_NE(inspect.Out.find("LanguageDetection  1 (user locale)"), std::string::npos);
  EXPECT_NE(inspect.Out.find("0  \"English\"  LanguageId 0x0409  CodePage 0  messages ok"),
            std::string::npos);
  EXPECT_NE(inspect.Out.find("1  \"Deutsch\"  LanguageId 0x0407  CodePage 1252  messages ok"),
            std::string::npos);
  EXPECT_NE(inspect.Out.find("Certificate table  none (not signed)\n"), std::string::npos);
  EXPECT_NE(inspect.Out.find("All checks passed."), std::string::npos);
  // Each offset as it must be, from the sizes of what went in: the files
  // data behind the loader, the setup data behind them.
  const Bytes installer = Read("setup.exe");
  // The 5 is the length of files.bin, and the 64 is the setup data's identifying text, which
  // stands in front of its block.
  const size_t setupBlock = Loader.size() + 5 + 64;
  // A block starts with nine bytes: a CRC of four, PayloadSize of four at offset 4, and the
  // compressed flag at offset 8. With a payload of 500 bytes the next block starts 509 bytes on.
  const size_t programOffset = setupBlock + 9 + ReadLE32(installer.data() + setupBlock + 4);
  // Each expected line includes its newline, so a longer number that merely begins with the right
  // digits does not match.
  for (const std::string& line :
       {"  TotalSize        " + std::to_string(installer.size()) + "\n",
        "  ProgramOffset    " + std::to_string(programOffset) + "\n",
        "  ProgramSize      " + std::to_string(Program.size()) + "\n",
        "  SetupDataOffset  " + std::to_string(Loader.size() + 5) + "\n",
        "  FilesOffset      " + std::to_string(Loader.size()) + "\n"})
    EXPECT_NE(inspect.Out.find(line), std::string::npos) << line << inspect.Out;
  const RunResult extract = Run({"extract", Dir + "setup.exe", Dir + "copy.exe"});
  ASSERT_EQ(extract.Code, 0) << extract.Err;
  // The program must come back byte for byte, whatever the compression did to it in between.
  EXPECT_EQ(Read("copy.exe"), Program);
}

// The regions, the table and the records, read back with the loader's
// own reader.
TEST_F(KeshPack, WritesTheLayoutTheLoaderReads) {
  ASSERT_EQ(Pack({"--files", Dir + "files.bin"}).Code, 0);
  const Bytes installer = Read("setup.exe");
  const std::vector<uint64_t> at = FindOffsetTable(installer, "setup.exe");
  // Exactly one place may qualify as the table; the lines below use the first entry of the list
  // without a further check.
  ASSERT_EQ(at.size(), 1u);
  const TLoaderOffsetTable table = TLoaderOffsetTable::Parse(installer.data() + at[0]);
  EXPECT_EQ(memcmp(table.Signature, LoaderOffsetTableSignature, 12), 0);
  EXPECT_EQ(table.Version, 1u);
  // The CRC covers the first 40 of the table's 44 bytes; the last four are the CRC itself.
  EXPECT_EQ(table.TableCrc, ComputeCrc32(installer.data() + at[0], 40));
  EXPECT_EQ(table.TotalSize, installer.size());
  EXPECT_EQ(table.FilesOffset, Loader.size());
  EXPECT_EQ(Bytes(installer.begin() + table.FilesOffset, installer.begin() + table.FilesOffset + 5),
            (Bytes{'F', 'I', 'L', 'E', 'S'}));
  EXPECT_EQ(table.SetupDataOffset, Loader.size() + 5);
  EXPECT_EQ(memcmp(installer.data() + table.SetupDataOffset, SetupDataId, 64), 0);
  // The program block right behind the setup block, whose size its header gives.
  const size_t setupBlock = Loader.size() + 5 + 64;
  EXPECT_EQ(table.ProgramOffset, setupBlock + 9 + ReadLE32(installer.data() + setupBlock + 4));
  EXPECT_EQ(table.ProgramSize, Program.size());
  // This CRC is taken over the program as it was before compression, so it can be checked only
  // against decoded bytes.
  EXPECT_EQ(table.ProgramCrc, ComputeCrc32(Program.data(), Program.size()));
  Bytes loaderPart(installer.begin(), installer.begin() + Loader.size());
  // The resource was all zeros in the loader, so clearing the 44 bytes again must restore the
  // original exactly.
  std::fill(loaderPart.begin() + at[0], loaderPart.begin() + at[0] + 44, 0);
  EXPECT_EQ(loaderPart, Loader) << "only the table changes in the loader";

  TMemoryFile file(installer);
  // The 64 bytes of identification belong to no block, so the reader must start behind them.
  file.Seek(table.SetupDataOffset + 64);
  TCompressedBlockReader reader(file, TLZMADecompressor::Create);
  TSetupHeader header;
  // The records lie one after another in a single decoded stream, so they have to be read in the
  // order written: the header first, then its language entries.
  ReadSetupRecord(reader, header);
  EXPECT_STREQ(header.PromptName().CStr(), "My Program");
  EXPECT_EQ(header.LanguageEntryCount(), 2);
  EXPECT_EQ(header.LanguageDetection(), 1);
  EXPECT_TRUE(header.NoStartupPrompt());
  // Only string 0 may hold text here; strings 1 to 28 must be stored empty.
  for (uint32_t i = 1; i < 29; ++i) EXPECT_TRUE(header.Strings[i].Empty()) << i;
  TSetupLanguageEntry entries[2];
  ReadSetupRecord(reader, entries[0]);
  ReadSetupRecord(reader, entries[1]);
  EXPECT_STREQ(entries[1].LanguageName().CStr(), "Deutsch");
  EXPECT_EQ(entries[1].LanguageId(), 0x0407u);
  EXPECT_EQ(entries[1].LanguageCodePage(), 1252u);
  const std::string de = LoaderTexts("%1 wird installiert. Fortfahren?");
  // The expected bytes are made by the steps a description's messages go through: parse the text,
  // encode it for code page 1252, then build the data.
  const Bytes messages =
      BuildMessagesData(EncodeMessages(ParseMessagesText(de, "de.txt"), 1252, "de.txt", ""));
  // The stored data is binary, so it is compared by its length and not as a C string, which would
  // stop at the first zero byte.
  EXPECT_EQ(std::string(entries[1].MessagesData().Data(), entries[1].MessagesData().Length()),
            std::string(messages.begin(), messages.end()));
}

// A write that fails once its temporary file is written (the rename onto a
// folder) leaves nothing behind, and what the name held stays as it was.
TEST_F(KeshPack, AFailedReplaceLeavesNothingBehind) {
  // A file cannot be renamed onto an existing folder, so the write gets as far as its last step
  // and fails there. The file inside shows afterwards that the folder was not emptied or replaced.
  std::filesystem::create_directory(Dir + "target");
  Write("target/inside", Bytes{'x'});
  const std::vector<std::string> before = DirectoryEntries();
  const Bytes bytes(100, 'b');
  EXPECT_THROW(WriteFileReplacing(Dir + "target", bytes.data(), bytes.size(), true),
               std::runtime_error);
  EXPECT_EQ(DirectoryEntries(), before);
  EXPECT_EQ(Read("target/inside"), Bytes{'x'});
}

TEST_F(KeshPack, StoredBlocksAndLzmaSettings) {
  ASSERT_EQ(Pack({"--stored"}).Code, 0);
  Bytes installer = Read("setup.exe");
  TLoaderOffsetTable table = TLoaderOffsetTable::Parse(installer.data() + FindOffsetTable(installer, "x")[0]);
  // Skips the 64 identifying bytes and then eight bytes of block header to reach the flag.
  EXPECT_EQ(installer[table.SetupDataOffset + 64 + 8], 0) << "IsCompressed of the setup block";
  EXPECT_EQ(installer[table.ProgramOffset + 8], 0) << "IsCompressed of the program block";
  EXPECT_EQ(Inspect().Code, 0);

  ASSERT_EQ(Pack({"--lzma", "lc=1,lp=2,pb=0,dict=65536"}).Code, 0);
  installer = Read("setup.exe");
  table = TLoaderOffsetTable::Parse(installer.data() + FindOffsetTable(installer, "x")[0]);
  // One --lzma setting governs both blocks, so each is checked for the same stored values.
  for (uint32_t block : {table.SetupDataOffset + 64, table.ProgramOffset}) {
    EXPECT_NE(installer[block + 8], 0);
    // The LZMA stream starts 13 bytes into a block, behind the nine-byte header and the four-byte
    // CRC of the first chunk. Its first byte packs the settings as (pb * 5 + lp) * 9 + lc, here (0
    // * 5 + 2) * 9 + 1 = 19.
    EXPECT_EQ(installer[block + 13], (0 * 5 + 2) * 9 + 1) << "properties byte";
    // The dictionary size follows the properties byte as four little-endian bytes.
    EXPECT_EQ(ReadLE32(&installer[block + 14]), 65536u) << "dictionary size";
  }
  const RunResult inspect = Inspect();
  EXPECT_EQ(inspect.Code, 0) << inspect.Err;
}

// The writer's limit is the reader's: the largest dictionary the loader
// takes packs and reads back (the first one above it is refused, below).
TEST_F(KeshPack, TheLargestDictionaryTheReaderTakesPacks) {
  ASSERT_EQ(Pack({"--lzma=dict=" + std::to_string(LzmaMaxDictionarySize)}).Code, 0);
  const Bytes installer = Read("setup.exe");
  const TLoaderOffsetTable table =
      TLoaderOffsetTable::Parse(installer.data() + FindOffsetTable(installer, "x")[0]);
  // The size is stored as asked for, although the program is only 20000 bytes long; it is not cut
  // down to the data.
  for (uint32_t block : {table.SetupDataOffset + 64, table.ProgramOffset})
    EXPECT_EQ(ReadLE32(&installer[block + 14]), LzmaMaxDictionarySize) << "dictionary size";
  const RunResult inspect = Inspect();
  EXPECT_EQ(inspect.Code, 0) << inspect.Err;
}

// The test-only LanguageEntryCount still builds an installer without
// language entries, which inspect and extract read.
TEST_F(KeshPack, NoLanguageEntriesThroughLanguageEntryCount) {
  // A description without a [Language] section is normally refused, as the NoLanguage case shows;
  // stating the count as 0 lets this one through.
  WriteText("setup.ini", "[Setup]\nPromptName=Nothing\nLanguageEntryCount=0\n");
  const RunResult pack = Pack();
  ASSERT_EQ(pack.Code, 0) << pack.Err;
  EXPECT_EQ(Inspect().Code, 0);
  ASSERT_EQ(Run({"extract", Dir + "setup.exe", Dir + "copy.exe"}).Code, 0);
  EXPECT_EQ(Read("copy.exe"), Program);
}

struct Damage {
  const char* Name;
  // The table is passed by const reference. A case that wants to alter it takes it by value and
  // writes its copy back with ResealTable; the others change the installer's bytes directly.
  std::function<void(Bytes& installer, uint64_t tableAt, const TLoaderOffsetTable& table)> Apply;
  // May contain {SETUP}, {PROGRAM} or {CHUNK1}, which the test replaces with file offsets known
  // only once the installer is packed.
  const char* Reason;  // how the text after "kesh: INSTALLER: " begins
};

// Writes the changed table back with a matching TableCrc. Without that, the CRC check would report
// the damage before the changed field was looked at.
void ResealTable(Bytes& installer, uint64_t at, TLoaderOffsetTable table) {
  SealLoaderOffsetTable(table, &installer[at]);
}

// KeshPack already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second Test base.
class KeshInspectDamage : public KeshPack, public testing::WithParamInterface<Damage> {};

TEST_P(KeshInspectDamage, NamesTheFault) {
  ASSERT_EQ(Pack().Code, 0);
  Bytes installer = Read("setup.exe");
  const uint64_t at = FindOffsetTable(installer, "x")[0];
  // Parsed before the damage is done, so the offsets put into the expected reason are those of the
  // sound installer.
  const TLoaderOffsetTable table = TLoaderOffsetTable::Parse(&installer[at]);
  GetParam().Apply(installer, at, table);
  Write("setup.exe", installer);
  const RunResult inspect = Inspect();
  EXPECT_EQ(inspect.Code, 1);
  std::string reason = GetParam().Reason;
  for (const char* name : {"SETUP", "PROGRAM", "CHUNK1"}) {
    const std::string key = std::string("{") + name + "}";
    const size_t found = reason.find(key);
    if (found == std::string::npos) continue;
    // Chunk 1 starts behind the nine-byte block header and all of chunk 0, which takes 4100 bytes:
    // a CRC of four and 4096 of data. With the program block at 10000 that gives 10000 + 9 + 4100
    // = 14109.
    const uint64_t value = std::string(name) == "SETUP" ? table.SetupDataOffset + 64
                           : std::string(name) == "PROGRAM" ? table.ProgramOffset
                                                            : table.ProgramOffset + 9 + 4100;
    reason.replace(found, key.size(), std::to_string(value));
  }
  const std::string expected = "kesh: " + Dir + "setup.exe: " + reason;
  // Only the beginning is compared, because the rest of a message can hold values such as a CRC
  // that the case does not spell out.
  EXPECT_EQ(inspect.Err.substr(0, expected.size()), expected) << inspect.Err;
  EXPECT_EQ(inspect.Err.find('\n'), inspect.Err.size() - 1) << "one line";
  // Extraction reads only what the loader reads, so it may name a damaged
  // chunk by the reader's own words; it fails all the same and writes nothing.
  const RunResult extract = Run({"extract", Dir + "setup.exe", Dir + "copy.exe"});
  EXPECT_EQ(extract.Code, 1) << extract.Err;
  EXPECT_EQ(extract.Err.rfind("kesh: " + Dir + "setup.exe: ", 0), 0u) << extract.Err;
  // No copy.exe existed before, so a failed extraction must not create one, not even an empty or
  // partial file.
  EXPECT_FALSE(std::filesystem::exists(Dir + "copy.exe"));
}

INSTANTIATE_TEST_SUITE_P(
    Installers, KeshInspectDamage,
    testing::Values(
        Damage{"TableCrcWrong", [](Bytes& b, uint64_t at, auto&) { b[at + 40] ^= 0xFF; },
               "TableCrc is 0x"},
        Damage{"Version2WithRightCrc",
               [](Bytes& b, uint64_t at, TLoaderOffsetTable t) {
                 t.Version = 2;
                 // With the CRC right again, the version is the one thing left to object to.
                 ResealTable(b, at, t);
               },
               "Version is 2, not 1"},
        Damage{"OneByteShort", [](Bytes& b, uint64_t, auto&) { b.pop_back(); },
               "the file is"},
        Damage{"SetupDataIdZeroByte",
               [](Bytes& b, uint64_t, const TLoaderOffsetTable& t) { b[t.SetupDataOffset + 40] = 1; },
               "the 64 bytes at SetupDataOffset"},
        Damage{"SetupBlockHeaderCrc",
               [](Bytes& b, uint64_t, const TLoaderOffsetTable& t) { b[t.SetupDataOffset + 64] ^= 1; },
               "setup data block at {SETUP}: the block header's CRC is wrong"},
        Damage{"ProgramChunkByteFlipped",
               [](Bytes& b, uint64_t, const TLoaderOffsetTable& t) {
                 // The offset passes the block header (9), chunk 0 (4100) and the CRC of chunk 1
                 // (4) and lands on byte 17 of its data. CRC-32 detects any change of a single
                 // bit, so chunk 1 must be the one named.
                 b[t.ProgramOffset + 9 + 4100 + 4 + 17] ^= 0x20;
               },
               "program block at {PROGRAM}: the CRC of chunk 1 (file offset {CHUNK1}) is wrong"},
        Damage{"ProgramPayloadPastTheEnd",
               [](Bytes& b, uint64_t, const TLoaderOffsetTable& t) {
                 // Grow PayloadSize by one and fix the header's CRC.
                 WriteLE32(&b[t.ProgramOffset + 4], ReadLE32(&b[t.ProgramOffset + 4]) + 1);
                 // The header's CRC covers the five bytes behind it, PayloadSize and the flag.
                 // Left as it was, it would be reported in place of the size that runs past the
                 // end.
                 WriteLE32(&b[t.ProgramOffset], ComputeCrc32(&b[t.ProgramOffset + 4], 5));
               },
               "program block at {PROGRAM}: PayloadSize "},
        Damage{"LzmaPropertiesWithRightCrc",
               [](Bytes& b, uint64_t, const TLoaderOffsetTable& t) {
                 uint8_t* chunk = &b[t.ProgramOffset + 9];
                 // Behind the chunk's CRC stands the LZMA properties byte. Its largest valid value
                 // is (4 * 5 + 4) * 9 + 8 = 224, so 225 is the first one a decoder must reject.
                 chunk[4] = 225;
                 // The program fills more than one chunk, so chunk 0 holds a full 4096 bytes. With
                 // its CRC recomputed, the fault is left for the decoder to find.
                 WriteLE32(chunk, ComputeCrc32(chunk + 4, 4096));
               },
               "program block: lzma: Compressed data is corrupted (3)"},
        Damage{"ProgramCrcWrong",
               [](Bytes& b, uint64_t at, TLoaderOffsetTable t) {
                 // The lambda changes its own copy of the table. Every chunk still decodes, so the
                 // fault can show only once the whole program has been decoded and its CRC
                 // compared.
                 t.ProgramCrc ^= 1;
                 ResealTable(b, at, t);
               },
               "program block: the decoded program's CRC-32 is 0x"}),
    [](const testing::TestParamInfo<Damage>& info) { return info.param.Name; });

struct ExtractCase {
  const char* Name;
  // Damages the program block of the installer (nothing for a sound one).
  std::function<void(Bytes& installer, uint64_t tableAt, const TLoaderOffsetTable& table)> Apply;
  const char* Reason;  // how the text after "kesh: INSTALLER: " begins; empty: extracted
};

class KeshExtract : public KeshPack, public testing::WithParamInterface<ExtractCase> {};

// The program is written to the output piece by piece as it is checked: a
// program of many pieces whose damage lies near its end must still leave
// the output as it was and nothing beside it; a sound one replaces the
// output with exactly the program's bytes.
TEST_P(KeshExtract, ReplacesTheOutputOnlyWithTheWholeProgram) {
  // 300000 bytes in place of the fixture's 20000 make the program long enough to be handed over in
  // several pieces.
  Program = SampleProgram(300000);
  Write("program.exe", Program);
  ASSERT_EQ(Pack().Code, 0);
  Bytes installer = Read("setup.exe");
  const uint64_t at = FindOffsetTable(installer, "x")[0];
  const TLoaderOffsetTable table = TLoaderOffsetTable::Parse(&installer[at]);
  // The Sound case has a null function, and calling an empty std::function throws, hence the test.
  if (GetParam().Apply) GetParam().Apply(installer, at, table);
  Write("setup.exe", installer);
  const Bytes before = {'o', 'l', 'd'};
  // The output exists before the extraction, so one listing serves both outcomes: success replaces
  // the file and failure leaves it, and neither may add a name.
  Write("copy.exe", before);
  const std::vector<std::string> entries = DirectoryEntries();
  const RunResult extract = Run({"extract", Dir + "setup.exe", Dir + "copy.exe"});
  EXPECT_EQ(DirectoryEntries(), entries);
  const std::string reason = GetParam().Reason;
  if (reason.empty()) {
    ASSERT_EQ(extract.Code, 0) << extract.Err;
    // SampleProgram fills up to exactly the size asked for, headers included, so the count is the
    // full 300000.
    EXPECT_EQ(extract.Out, Dir + "copy.exe: 300000 bytes\n");
    EXPECT_EQ(Read("copy.exe"), Program);
    return;
  }
  EXPECT_EQ(extract.Code, 1);
  const std::string expected = "kesh: " + Dir + "setup.exe: " + reason;
  EXPECT_EQ(extract.Err.substr(0, expected.size()), expected) << extract.Err;
  // The pieces decoded before the damage was met must not have reached the output under its own
  // name.
  EXPECT_EQ(Read("copy.exe"), before);
}

// A sink that fails (a full disk) stops the extraction with its own error,
// whichever piece it fails on; the pieces it was given before are the
// program's first bytes, in order.
TEST_F(KeshPack, ExtractionStopsWithTheSinksFailure) {
  Program = SampleProgram(300000);
  Write("program.exe", Program);
  ASSERT_EQ(Pack().Code, 0);
  TInspectOptions options;
  options.EveryCheck = false;
  // Fails on the first, the second and the fourth piece, so the program has to yield at least
  // four; a shorter one would end in the ADD_FAILURE below.
  for (int failAt : {0, 1, 3}) {
    Bytes received;
    int calls = 0;
    try {
      ExtractProgram(Dir + "setup.exe", options, [&](const uint8_t* bytes, size_t size) {
        // The count is compared before it goes up, so failAt 0 refuses the first piece. The
        // refused call is counted too, which is why the total must end at failAt + 1.
        if (calls++ == failAt) throw std::runtime_error("disk full");
        received.insert(received.end(), bytes, bytes + size);
      });
      ADD_FAILURE() << "no failure at piece " << failAt;
    } catch (const std::runtime_error& error) {
      // The sink's message must arrive unchanged, without the installer's path or a block name put
      // in front of it.
      EXPECT_STREQ(error.what(), "disk full");
    }
    EXPECT_EQ(calls, failAt + 1) << "nothing is handed on after the failure";
    // std::equal takes its length from the received bytes alone, so the program must be known to
    // be at least as long before it is read in step.
    ASSERT_LE(received.size(), Program.size());
    EXPECT_TRUE(std::equal(received.begin(), received.end(), Program.begin())) << failAt;
  }
}

// The program block's last chunk: the offset of its CRC field and the
// size of its data.
std::pair<uint64_t, int32_t> LastChunk(const Bytes& installer, const TLoaderOffsetTable& table) {
  const uint32_t payload = ReadLE32(&installer[table.ProgramOffset + 4]);
  // PayloadSize counts the CRC and data of all chunks, 4100 bytes for a full one. Taking one off
  // first keeps a full last chunk whole: a payload of 8200 gives 8199 / 4100 * 4100 = 4100 bytes
  // before it, and one of 8210 gives 8200.
  const uint32_t before = (payload - 1) / 4100 * 4100;
  // The nine bytes of block header come before the first chunk, and the last four taken off the
  // size are the chunk's own CRC. A payload of 8210 thus ends in a chunk with 6 bytes of data.
  return {table.ProgramOffset + 9 + before, int32_t(payload - before - 4)};
}

INSTANTIATE_TEST_SUITE_P(
    Programs, KeshExtract,
    testing::Values(
        ExtractCase{"Sound", nullptr, ""},
        ExtractCase{"LastChunkByteFlipped",
                    [](Bytes& b, uint64_t, const TLoaderOffsetTable& t) {
                      // Four bytes on from the chunk's start is the first byte of its data; the
                      // stored CRC stays as it was and no longer matches.
                      b[LastChunk(b, t).first + 4] ^= 0x20;
                    },
                    "program block: "},
        ExtractCase{"LastChunkGarbledWithItsCrcRight",
                    [](Bytes& b, uint64_t, const TLoaderOffsetTable& t) {
                      const auto [chunk, size] = LastChunk(b, t);
                      for (int32_t i = 0; i < size; ++i) b[chunk + 4 + uint64_t(i)] ^= 0x5A;
                      // With the chunk's CRC made right, the damage gets past the chunk check and
                      // has to be caught in decoding or by the program's CRC. The expected reason
                      // therefore names just the block.
                      WriteLE32(&b[chunk], ComputeCrc32(&b[chunk + 4], size));
                    },
                    "program block: "},
        ExtractCase{"ProgramCrcWrong",
                    [](Bytes& b, uint64_t at, TLoaderOffsetTable t) {
                      // The program itself is untouched, so each piece passes on its own and the
                      // mismatch appears after the last one. The old output must survive even
                      // then.
                      t.ProgramCrc ^= 0x80000000u;
                      ResealTable(b, at, t);
                    },
                    "program block: the decoded program's CRC-32 is 0x"}),
    [](const testing::TestParamInfo<ExtractCase>& info) { return info.param.Name; });

struct DescribedDamage {
  // Replaces the whole setup.ini of the fixture, so a case lists everything its description needs.
  const char* Setup;
  // Compared as the complete rest of the line, unlike the reasons of Damage, which give only the
  // beginning.
  const char* Reason;
};

class KeshInspectDescribedDamage : public KeshPack,
                                   public testing::WithParamInterface<DescribedDamage> {};

// Damaged setup data that kesh writes on purpose, for the loader's tests.
TEST_P(KeshInspectDescribedDamage, NamesTheFault) {
  // Three bytes cannot be valid messages data, which must be longer than 80. The cases with
  // MessagesRaw store them as they are.
  Write("blob.bin", Bytes{1, 2, 3});
  WriteText("setup.ini", GetParam().Setup);
  // Pack has to accept these descriptions; the fault is for inspect to find.
  ASSERT_EQ(Pack().Code, 0);
  const RunResult inspect = Inspect();
  EXPECT_EQ(inspect.Code, 1);
  EXPECT_EQ(inspect.Err, "kesh: " + Dir + "setup.exe: " + GetParam().Reason + "\n");
}

// A count of 2 with a single [Language] section makes the header promise a record that was not
// written, so reading entry 1 runs out of data. The first case fails on the count itself, before
// any entry is read.
INSTANTIATE_TEST_SUITE_P(
    Descriptions, KeshInspectDescribedDamage,
    testing::Values(
        DescribedDamage{"[Setup]\nLanguageEntryCount=-1\n", "LanguageEntryCount is -1"},
        DescribedDamage{"[Setup]\nLanguageEntryCount=2\n[Language]\nMessages=en.txt\n",
                        "setup data block, reading language entry 1: lzma: Compressed data is "
                        "corrupted (6)"},
        DescribedDamage{"[Language]\nName=Good\nMessages=en.txt\n"
                        "[Language]\nName=Bad\nMessagesRaw=blob.bin\n",
                        "language 1 (\"Bad\"): its messages data is damaged: the block is 3 "
                        "bytes long, not more than 80"}));

// Every language is checked: the report tells each one's state, the first
// damaged one is the fault.
TEST_F(KeshPack, ReportsEveryLanguagesMessages) {
  Write("blob.bin", Bytes{1, 2, 3});
  WriteText("setup.ini",
            "[Language]\nName=Bad\nMessagesRaw=blob.bin\n"
            "[Language]\nName=Good\nLanguageId=0x0407\nMessages=de.txt\n"
            "[Language]\nName=Worse\nMessagesRaw=blob.bin\n");
  ASSERT_EQ(Pack().Code, 0);
  const RunResult inspect = Inspect();
  EXPECT_EQ(inspect.Code, 1);
  // Languages 0 and 2 are both damaged, and the error names the first.
  EXPECT_EQ(inspect.Err, "kesh: " + Dir + "setup.exe: language 0 (\"Bad\"): its messages data is "
                         "damaged: the block is 3 bytes long, not more than 80\n");
  // Bad and Worse set neither LanguageId nor CodePage, so both show as 0. The line for Good ends
  // at the bracket because the size of its messages is not fixed here.
  for (const char* line : {"  0  \"Bad\"  LanguageId 0x0000  CodePage 0  messages damaged (3 bytes)\n",
                           "  1  \"Good\"  LanguageId 0x0407  CodePage 0  messages ok (",
                           "  2  \"Worse\"  LanguageId 0x0000  CodePage 0  messages damaged (3 bytes)\n"})
    EXPECT_NE(inspect.Out.find(line), std::string::npos) << line << "\n" << inspect.Out;
  EXPECT_EQ(inspect.Out.find("All checks passed."), std::string::npos);
  EXPECT_EQ(inspect.Out.find("Certificate table"), std::string::npos) << "checks stop at the fault";
}

struct PackFault {
  const char* Name;
  // Runs after SetUp, on the fixture itself, so it can overwrite or delete one input and leave the
  // others valid.
  std::function<void(KeshPack&)> Prepare;
  std::vector<std::string> Extra;  // more arguments
  const char* Error;               // "{DIR}" stands for the test's folder
  // A usage error also prints usage lines behind the message; a failed operation does not.
  int Code;                        // 1 a failed operation, 2 a usage error
};

class KeshPackFault : public KeshPack, public testing::WithParamInterface<PackFault> {};

// Each failure names the file and the fault, exits 1 (2 for a wrong call),
// and neither leaves a temporary file nor touches an installer already there.
TEST_P(KeshPackFault, FailsCleanly) {
  // Stands at the output path before pack runs, so that the test can tell an untouched file from a
  // replaced one.
  WriteText("setup.exe", "old installer");
  GetParam().Prepare(*this);
  // Taken after Prepare, since some cases delete an input; the later comparison then shows just
  // what pack did.
  const std::vector<std::string> before = DirectoryEntries();
  const RunResult pack = Pack(GetParam().Extra);
  EXPECT_EQ(pack.Code, GetParam().Code);
  EXPECT_EQ(pack.Out, "");
  std::string error = GetParam().Error;
  // Replaces each occurrence, because a message can name two files: MissingMessages gives the
  // description's position and then the missing text file.
  for (size_t at; (at = error.find("{DIR}")) != std::string::npos;) error.replace(at, 5, Dir);
  // Only the first line is compared, as a usage error goes on with the command's usage.
  EXPECT_EQ(pack.Err.substr(0, pack.Err.find('\n')), "kesh: " + error);
  EXPECT_EQ(DirectoryEntries(), before);
  const Bytes old = Read("setup.exe");
  EXPECT_EQ(std::string(old.begin(), old.end()), "old installer");
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, KeshPackFault,
    testing::Values(
        PackFault{"LoaderWithoutTable",
                  [](KeshPack& t) { t.Write("loader.exe", BuildSamplePe({{10, 1, 0, Bytes(44)}})); },
                  {},
                  "{DIR}loader.exe: has no RT_RCDATA resource 11111 (the offset table): it is "
                  "not a Kesh Setup loader", 1},
        PackFault{"TableOf43Bytes",
                  [](KeshPack& t) { t.Write("loader.exe", BuildSamplePe({{10, 11111, 0, Bytes(43)}})); },
                  {},
                  "{DIR}loader.exe: RT_RCDATA resource 11111 is 43 bytes long, not 44: it is "
                  "not a Kesh Setup loader", 1},
        PackFault{"LoaderNotAnImage", [](KeshPack& t) { t.WriteText("loader.exe", "MZ"); }, {},
                  "{DIR}loader.exe: the loader is not a Windows program (a PE executable): it "
                  "does not begin with \"MZ\": give the Kesh Setup loader, setupldr.exe", 1},
        PackFault{"LoaderWithoutPeHeader",
                  [](KeshPack& t) {
                    Bytes image = BuildSamplePe({{10, 11111, 0, Bytes(44)}});
                    // The DOS header keeps the offset of the PE header at 0x3C, low byte first.
                    // The sample's offset is 64, so changing this one byte gives 0xF0 = 240, the
                    // offset in the expected message.
                    image[0x3C] = 0xF0;  // points past the PE header
                    t.Write("loader.exe", image);
                  },
                  {},
                  "{DIR}loader.exe: the loader is not a Windows program (a PE executable): no "
                  "\"PE\" header where its DOS header points (offset 240): give the Kesh Setup "
                  "loader, setupldr.exe", 1},
        // One byte of the table after its signature is enough to tell an
        // installer from the loader.
        PackFault{"LoaderIsAnInstaller",
                  [](KeshPack& t) {
                    Bytes table(44, 0);
                    // Byte 43 is the last byte of TableCrc, so the table counts as filled in even
                    // though its signature, offsets and sizes are all still zero.
                    table[43] = 1;
                    t.Write("loader.exe", BuildSamplePe({{10, 11111, 0x0409, table}}, 3000));
                  },
                  {},
                  "{DIR}loader.exe: already carries installer data (its offset table is filled "
                  "in): pack with the loader itself, setupldr.exe", 1},
        PackFault{"SignedLoader",
                  [](KeshPack& t) {
                    Bytes loader = t.Loader;
                    // The PE header is at 0x40; its signature (4) and file header (20) put the
                    // optional header at 0x58. The data directories of a 32-bit image start 96
                    // bytes into that, and the certificate table is entry 4, at 4 * 8 = 32: first
                    // its file offset, then its size.
                    WriteLE32(&loader[0x58 + 96 + 32], uint32_t(loader.size()));
                    WriteLE32(&loader[0x58 + 96 + 36], 8);
                    t.Write("loader.exe", loader);
                  },
                  {},
                  "{DIR}loader.exe: is signed (it has a certificate table), and packing would "
                  "break the signature: pack with the unsigned loader and sign the installer "
                  "afterwards", 1},
        PackFault{"EmptyProgram", [](KeshPack& t) { t.Write("program.exe", {}); }, {},
                  "{DIR}program.exe: the setup program is empty", 1},
        PackFault{"TextProgram",
                  [](KeshPack& t) { t.WriteText("program.exe", std::string(100, 'x')); }, {},
                  "{DIR}program.exe: the setup program is not a Windows program (a PE "
                  "executable): it does not begin with \"MZ\"", 1},
        PackFault{"ProgramWithoutPeHeader",
                  [](KeshPack& t) {
                    Bytes program = t.Program;
                    // 0x41 is the second letter of the "PE" signature at offset 64. The DOS header
                    // still points there, so the letters are what fails and not the offset.
                    program[0x41] = 'X';
                    t.Write("program.exe", program);
                  },
                  {},
                  "{DIR}program.exe: the setup program is not a Windows program (a PE "
                  "executable): no \"PE\" header where its DOS header points (offset 64)", 1},
        PackFault{"ProgramIsADll",
                  [](KeshPack& t) {
                    Bytes program = t.Program;
                    // The Characteristics field is at 0x56, and 0x57 is its high byte, so 0x20
                    // here sets 0x2000, the flag that marks a DLL.
                    program[0x57] |= 0x20;
                    t.Write("program.exe", program);
                  },
                  {},
                  "{DIR}program.exe: the setup program is a DLL, not a program", 1},
        PackFault{"ProgramForItanium",
                  [](KeshPack& t) {
                    Bytes program = t.Program;
                    // The machine type is the first field behind the PE signature, stored low byte
                    // first: 00 02 reads as 0x0200.
                    program[0x44] = 0x00, program[0x45] = 0x02;
                    t.Write("program.exe", program);
                  },
                  {},
                  "{DIR}program.exe: the setup program's machine type 0x0200 is not one Windows "
                  "on a PC starts (x86 0x014C, x64 0x8664, ARM64 0xAA64)", 1},
        PackFault{"NoLanguage", [](KeshPack& t) { t.WriteText("setup.ini", "[Setup]\nPromptName=x\n"); },
                  {},
                  "{DIR}setup.ini: no [Language] section: without one every user gets an empty "
                  "Yes/No box with no title", 1},
        PackFault{"EmptyDescription", [](KeshPack& t) { t.WriteText("setup.ini", ""); }, {},
                  "{DIR}setup.ini: no [Language] section: without one every user gets an empty "
                  "Yes/No box with no title", 1},
        PackFault{"WarningWithWerror",
                  [](KeshPack& t) { t.WriteText("de.txt", LoaderTexts("Fortfahren?")); },
                  {"--werror"},
                  "de.txt:11: warning: language \"Deutsch\": message 152 (msgPromptText) "
                  "has no %1, so the prompt does not name PromptName", 1},
        PackFault{"MissingProgram", [](KeshPack& t) { unlink((t.Dir + "program.exe").c_str()); },
                  {},
                  "{DIR}program.exe: cannot open: No such file or directory", 1},
        PackFault{"MissingFilesData", [](KeshPack&) {}, {"--files", "/nonexistent/files.bin"},
                  "/nonexistent/files.bin: cannot open: No such file or directory", 1},
        PackFault{"FilesDataIsAFolder", [](KeshPack&) {}, {"--files", "/"},
                  "/: cannot read: Is a directory", 1},
        PackFault{"BadDescription",
                  [](KeshPack& t) { t.WriteText("setup.ini", "[Setup]\nPromptName=x\nColour=red\n"); },
                  {},
                  "{DIR}setup.ini:3:1: unknown key \"Colour\" in [Setup] (it takes PromptName, "
                  "NoStartupPrompt, LanguageDetection and LanguageEntryCount)", 1},
        PackFault{"MissingMessages", [](KeshPack& t) { unlink((t.Dir + "de.txt").c_str()); }, {},
                  "{DIR}setup.ini:13:10: {DIR}de.txt: cannot open: No such file or directory", 1},
        PackFault{"BadLzmaSetting", [](KeshPack&) {}, {"--lzma", "lc=9"},
                  "--lzma: lc must be at most 8", 2},
        PackFault{"DictionaryTooLarge", [](KeshPack&) {}, {"--lzma=dict=33554433"},
                  "--lzma: dict must be at most 33554432", 2},
        PackFault{"UnknownOption", [](KeshPack&) {}, {"--fast"}, "unknown argument to pack: --fast",
                  2},
        PackFault{"Operand", [](KeshPack&) {}, {"extra.exe"}, "unknown argument to pack: extra.exe",
                  2},
        PackFault{"FlagWithValue", [](KeshPack&) {}, {"--stored=yes"}, "--stored takes no value",
                  2},
        PackFault{"OptionTwice", [](KeshPack&) {}, {"--out", "/tmp/x"}, "--out is given twice", 2},
        PackFault{"OptionTwiceWithEquals", [](KeshPack&) {}, {"--out=/tmp/x"},
                  "--out is given twice", 2},
        PackFault{"ValueMissing", [](KeshPack&) {}, {"--files"}, "--files needs a value", 2}),
    [](const testing::TestParamInfo<PackFault>& info) { return info.param.Name; });

// The sample that the README and the demo use stays valid.
TEST(KeshExamples, SampleDescriptionLoads) {
  const std::string source = __FILE__;
  // Cuts the path the compiler was given at the last "tests/unit/" to get the root of the sources.
  // The sources must still be in that place, seen from the working directory, when the test runs.
  const std::string examples = source.substr(0, source.rfind("tests/unit/")) + "examples/";
  const TSetupDescription setup = LoadDescription(examples + "setup.ini");
  ASSERT_EQ(setup.Languages.size(), 2u);
  EXPECT_EQ(setup.Languages[1].Name, "Deutsch");
  EXPECT_EQ(setup.Languages[1].CodePage, 1252u);
  for (const TLanguageDescription& language : setup.Languages) {
    const Bytes& data = language.MessagesData;
    // An empty answer means that no damage was found.
    EXPECT_EQ(MessagesDamageOf(data.data(), uint32_t(data.size())), "") << language.Name;
  }
  const Bytes& data = setup.Languages[1].MessagesData;
  const std::string german(data.begin(), data.end());
  // The literal is split because a hex escape takes in all hex digits that follow it; unsplit, the
  // "c" of "chten" would become part of the number.
  EXPECT_NE(german.find("wird jetzt installiert. M\xF6" "chten"), std::string::npos)
      << "umlauts arrive as code page 1252 bytes";
}

TEST(KeshLzmaSettings, ParsesAnySubsetOverTheDefaults) {
  // Zero and the upper ends are valid values here: lp and pb go up to 4, and a dictionary size of
  // 0 is accepted and kept as it is.
  const TLzmaSettings all = ParseLzmaSettings("lc=0,lp=4,pb=4,dict=0");
  EXPECT_EQ(all.Lc, 0u);
  EXPECT_EQ(all.Lp, 4u);
  EXPECT_EQ(all.Pb, 4u);
  EXPECT_EQ(all.DictionarySize, 0u);
  // Keys that are not named keep their defaults, so lc remains 3.
  const TLzmaSettings some = ParseLzmaSettings("dict=65536");
  EXPECT_EQ(some.Lc, 3u);
  EXPECT_EQ(some.DictionarySize, 65536u);
  // In turn: no setting at all, a key without a value, an empty value, a key given twice, a
  // negative number, an unknown key and a trailing comma.
  for (const char* bad : {"", "lc", "lc=", "lc=1,lc=2", "lc=-1", "mf=bt4", "lc=1,"})
    EXPECT_THROW(ParseLzmaSettings(bad), std::runtime_error) << bad;
}

struct CommandCase {
  std::vector<std::string> Args;
  int Code;
  const char* Out;  // how stdout begins ("" : nothing at all)
  const char* Err;  // the first line of stderr, or "" for none
  const char* Usage = "";  // the usage line that follows a usage error
};

class KeshCommands : public testing::TestWithParam<CommandCase> {};

// Help and version on stdout with 0, usage errors on stderr with the
// command's usage and 2, failures as one "kesh: FILE: reason" line with 1.
TEST_P(KeshCommands, ConventionsOfTheCall) {
  const CommandCase& call = GetParam();
  std::ostringstream out, err;
  // RunKesh reports a failure through its return value and err; it neither ends the process nor
  // lets an exception out in these cases.
  EXPECT_EQ(RunKesh(call.Args, out, err), call.Code) << err.str();
  // An empty prefix would match any output, so an empty Out is tested separately as a demand for
  // no output.
  if (*call.Out)
    EXPECT_EQ(out.str().rfind(call.Out, 0), 0u) << out.str();
  else
    EXPECT_EQ(out.str(), "");
  const std::string errors = err.str();
  // Without a newline find gives npos and substr takes the whole text, so an empty stderr compares
  // equal to an empty Err.
  EXPECT_EQ(errors.substr(0, errors.find('\n')), call.Err);
  if (call.Code == 2) {
    // The newline in front makes the usage begin a line of its own behind the message. The first
    // call of a wrong or missing command shows pack's usage.
    EXPECT_NE(errors.find(std::string("\n") + call.Usage), std::string::npos) << errors;
    EXPECT_NE(errors.find("for more information.\n"), std::string::npos) << errors;
  } else if (call.Code == 1) {
    EXPECT_EQ(errors.find('\n'), errors.size() - 1) << "one line: " << errors;
  }
}

// Help wins over missing options: pack with just --program and -h still exits 0. After "--" an
// argument that starts with a dash is a file name, so -x.exe is looked for on disk. Where extract
// has both a missing installer and an output in a missing folder, the installer is named.
INSTANTIATE_TEST_SUITE_P(
    Calls, KeshCommands,
    testing::Values(
        CommandCase{{"--help"}, 0, "usage: kesh COMMAND [OPTION]...", ""},
        CommandCase{{"-h"}, 0, "usage: kesh COMMAND [OPTION]...", ""},
        CommandCase{{"help"}, 0, "usage: kesh COMMAND [OPTION]...", ""},
        CommandCase{{"help", "pack"}, 0, "usage: kesh pack [--loader LOADER.exe]", ""},
        CommandCase{{"pack", "--help"}, 0, "usage: kesh pack [--loader LOADER.exe]", ""},
        CommandCase{{"pack", "--program", "x", "-h"}, 0, "usage: kesh pack", ""},
        CommandCase{{"help", "inspect"}, 0, "usage: kesh inspect [--json] [--texts] [--lang NAME] [-q] INSTALLER.exe", ""},
        CommandCase{{"inspect", "--help"}, 0, "usage: kesh inspect", ""},
        CommandCase{{"extract", "-h"}, 0, "usage: kesh extract [-q] INSTALLER.exe OUT", ""},
        CommandCase{{"help", "help"}, 0, "usage: kesh help [COMMAND]", ""},
        CommandCase{{}, 2, "", "kesh: no command given", "usage: kesh pack"},
        CommandCase{{"unpack"}, 2, "", "kesh: unknown command unpack", "usage: kesh pack"},
        CommandCase{{"--quiet", "inspect", "a.exe"}, 2, "",
                    "kesh: unknown option --quiet (a command comes first)", "usage: kesh pack"},
        CommandCase{{"help", "unpack"}, 2, "", "kesh: unknown command unpack", "usage: kesh pack"},
        CommandCase{{"help", "pack", "inspect"}, 2, "", "kesh: help takes one command",
                    "usage: kesh help"},
        CommandCase{{"inspect"}, 2, "", "kesh: inspect takes one installer file",
                    "usage: kesh inspect"},
        CommandCase{{"inspect", "a.exe", "b.exe"}, 2, "", "kesh: inspect takes one installer file",
                    "usage: kesh inspect"},
        CommandCase{{"inspect", "--xml", "a.exe"}, 2, "",
                    "kesh: unknown argument to inspect: --xml", "usage: kesh inspect"},
        CommandCase{{"inspect", "--json=yes", "a.exe"}, 2, "", "kesh: --json takes no value",
                    "usage: kesh inspect"},
        CommandCase{{"extract", "a.exe"}, 2, "",
                    "kesh: extract takes an installer file and an output file",
                    "usage: kesh extract"},
        CommandCase{{"pack", "--setup", "s.ini", "--out", "o.exe"}, 2, "",
                    "kesh: pack needs --program", "usage: kesh pack"},
        CommandCase{{"inspect", "/nonexistent/setup.exe"}, 1, "",
                    "kesh: /nonexistent/setup.exe: cannot open: No such file or directory"},
        CommandCase{{"inspect", "-q", "--", "-x.exe"}, 1, "",
                    "kesh: -x.exe: cannot open: No such file or directory"},
        CommandCase{{"extract", "/nonexistent/setup.exe", "/nonexistent/out.exe"}, 1, "",
                    "kesh: /nonexistent/setup.exe: cannot open: No such file or directory"}));

TEST(KeshVersion, OneLineWithTheVersionNumber) {
  for (const char* option : {"--version", "-V"}) {
    std::ostringstream out, err;
    EXPECT_EQ(RunKesh({option}, out, err), 0);
    EXPECT_EQ(err.str(), "");
    const std::string line = out.str();
    ASSERT_EQ(line.rfind("kesh ", 0), 0u) << line;
    ASSERT_EQ(line.find('\n'), line.size() - 1) << line;
    // Drops the five characters of "kesh " and the final newline: "kesh 1.2.3\n" has 11
    // characters, so 11 - 6 = 5 are kept and give 1.2.3.
    const std::string number = line.substr(5, line.size() - 6);
    EXPECT_EQ(std::count(number.begin(), number.end(), '.'), 2) << number;
    EXPECT_EQ(number.find_first_not_of("0123456789."), std::string::npos) << number;
  }
}

// Without --loader, pack takes the loader installed beside kesh and names
// the place it looked in when there is none.
TEST_F(KeshPack, DefaultLoaderIsTheInstalledOne) {
  const std::string installed = DefaultLoaderPath();
  EXPECT_EQ(installed.front(), '/');
  EXPECT_EQ(installed.find("/../"), std::string::npos) << installed;
  const std::string tail = "/share/kesh-setup/setupldr.exe";
  // Guards the subtraction in the next check, which would wrap around if the path were shorter
  // than the tail.
  ASSERT_GT(installed.size(), tail.size());
  EXPECT_EQ(installed.substr(installed.size() - tail.size()), tail);
  // Calls Run directly because the fixture's Pack passes --loader each time.
  const RunResult pack = Run({"pack", "--program", Dir + "program.exe", "--setup",
                              Dir + "setup.ini", "--out", Dir + "setup.exe"});
  // Holds only where no loader lies at the default path; with one installed there, this pack would
  // find it.
  EXPECT_EQ(pack.Code, 1);
  EXPECT_EQ(pack.Err, "kesh: no --loader given, and no loader is installed at " + installed + "\n");
  EXPECT_FALSE(std::filesystem::exists(Dir + "setup.exe"));
}

// --quiet leaves only what was asked for: no summary, no report.
TEST_F(KeshPack, QuietCommandsPrintNothing) {
  const RunResult pack = Pack({"-q"});
  // The quiet pack must still write setup.exe, which both calls below read.
  ASSERT_EQ(pack.Code, 0) << pack.Err;
  EXPECT_EQ(pack.Out + pack.Err, "");
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"inspect", "--quiet", Dir + "setup.exe"},
                                             {"extract", "-q", Dir + "setup.exe", Dir + "copy.exe"}}) {
    const RunResult run = Run(args);
    EXPECT_EQ(run.Code, 0) << run.Err;
    EXPECT_EQ(run.Out + run.Err, "") << args[0];
  }
  // Silence must not mean that nothing was done: the quiet extraction wrote the whole program.
  EXPECT_EQ(Read("copy.exe"), Program);
}

}  // namespace
