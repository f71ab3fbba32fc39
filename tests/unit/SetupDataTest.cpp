// The loader's reading path over whole installer images: the offset
// table's checks and their order, the SetupDataId, the setup records with
// hostile counts and lengths, and the program's decoding and CRC.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "AllocationBound.h"
#include "BlockFixture.h"
#include "data/CallTransform.h"
#include "data/SetupData.h"
#include "data/SetupWriter.h"
#include "support/MemoryFile.h"

using namespace blockfixture;
using namespace allocationbound;

namespace {

// Builds small installer images in memory, alters some of them, and checks what the reading code
// returns or which error text it raises. MakeImage packs an ImageParts into the file bytes and a
// separate offset table, and ReadAll runs the reading steps over both in order. Tests of a single
// step call it directly, often with a changed Fields. The tests on hostile sizes also measure the
// largest allocation, which has to follow the data present and not the size claimed.
struct Language {
  std::string Name;
  uint32_t LanguageId;
  uint32_t CodePage;
};

// The pieces of an image; the defaults make a valid installer.
struct ImageParts {
  std::string PromptName = "My Program";
  std::vector<Language> Languages = {{"English", 0x0409, 0}, {"Deutsch", 0x0407, 1252}};
  // Zero means no override, so a count of zero is made with an empty Languages list instead.
  int32_t CountOverride = 0;      // nonzero: the header's LanguageEntryCount
  int32_t PromptLengthOverride = 0;  // nonzero: PromptName's length field
  Bytes Program = TextContent(10000);
  bool Compress = true;
};

// The offset table is kept beside File and is not part of it. A change to Fields reaches
// CheckLoaderOffsetTable only after Seal, while CheckSetupDataId and DecodeSetupProgram are given
// Fields itself in several tests and see the change at once.
struct Image {
  Bytes File;
  uint8_t Table[TLoaderOffsetTable::Size];
  TLoaderOffsetTable Fields;
  uint64_t ReportedSize = 0;  // nonzero: the size the file claims, for files of 4 GiB

  // Writes Fields into Table with a right TableCrc.
  void Seal() {
    SealLoaderOffsetTable(Fields, Table);
  }
};

// The order written here is the order the reader expects: the header's strings, its fixed part,
// then one record per language.
Bytes EncodeRecords(const ImageParts& parts) {
  TSetupRecordWriter writer;
  // The false length is followed by the real bytes of the name, so the reader meets a length that
  // does not fit the data after it.
  if (parts.PromptLengthOverride) {
    Bytes length(4);
    WriteLE32(length.data(), uint32_t(parts.PromptLengthOverride));
    writer.Fixed(length.data(), 4);
    writer.Fixed(reinterpret_cast<const uint8_t*>(parts.PromptName.data()), parts.PromptName.size());
  } else {
    writer.String(parts.PromptName);
  }
  TSetupHeader header;
  // Starts at 1 because string 0, the prompt name, has been written above in one of two ways.
  for (uint32_t i = 1; i < TSetupHeader::StringCount; ++i) writer.String(header.Strings[i]);
  // An override changes only the count in the header. The loop below still writes just the
  // languages there are, so a count of 3 over two languages promises a record that never comes.
  SetLanguageEntryCount(header, parts.CountOverride ? parts.CountOverride
                                                    : int32_t(parts.Languages.size()));
  writer.Fixed(header.Fixed, TSetupHeader::FixedLength);
  for (const Language& language : parts.Languages) {
    TSetupLanguageEntry entry;
    entry.Strings[TSetupLanguageEntry::LanguageNameString] = Text(language.Name.c_str());
    const std::string messages = "messages of " + language.Name;
    entry.Strings[TSetupLanguageEntry::MessagesDataString] = Text(messages.c_str());
    SetLanguageId(entry, language.LanguageId);
    SetLanguageCodePage(entry, language.CodePage);
    writer.Record(entry);
  }
  return writer.Data();
}

// 64 bytes standing in for the loader, 100 of files data, the SetupDataId
// and the setup block, then the program block.
Image MakeImage(const ImageParts& parts = ImageParts()) {
  TLzmaSettings settings;
  settings.DictionarySize = 1u << 16;
  Image image;
  image.File.assign(64, 'L');
  image.Fields.Version = 1;
  memcpy(image.Fields.Signature, LoaderOffsetTableSignature, 12);
  // Each offset is taken from the file's length just before its part is appended. With these sizes
  // FilesOffset is 64 and SetupDataOffset is 164.
  image.Fields.FilesOffset = uint32_t(image.File.size());
  image.File.insert(image.File.end(), 100, 'F');
  image.Fields.SetupDataOffset = uint32_t(image.File.size());
  image.File.insert(image.File.end(), SetupDataId, SetupDataId + SetupDataIdSize);
  image.File = Concat(image.File, MakeBlock(EncodeRecords(parts), parts.Compress, settings));
  Bytes encoded = parts.Program;
  // The program is packed with its call targets converted, and decoding has to undo this. The
  // conversion runs on a copy, so parts.Program stays the expected result.
  ConvertCallTargets(encoded.data(), int32_t(encoded.size()), true);
  image.Fields.ProgramOffset = uint32_t(image.File.size());
  image.File = Concat(image.File, MakeBlock(encoded, parts.Compress, settings));
  image.Fields.ProgramSize = uint32_t(parts.Program.size());
  // Size and CRC describe the program before conversion, so the CRC matches only after decoding
  // has restored the call targets.
  image.Fields.ProgramCrc = ComputeCrc32(parts.Program.data(), parts.Program.size());
  image.Fields.TotalSize = uint32_t(image.File.size());
  // Sealing comes last, because the table's CRC covers the fields set above.
  image.Seal();
  return image;
}

std::string Str(const Text& text) { return std::string(text.Data(), text.Length()); }

// The whole path as the loader runs it; returns the decoded program.
Bytes ReadAll(Image& image, TSetupData& data) {
  // The steps share one file and its read position: CheckSetupDataId leaves it just behind the
  // identification, where data.Read begins. The program is found through the table instead.
  TMemoryFile file(image.File);
  const TLoaderOffsetTable table = CheckLoaderOffsetTable(image.Table, file);
  CheckSetupDataId(table, file);
  data.Read(file);
  const TByteBuffer program = DecodeSetupProgram(table, file);
  // Copies the bytes out, since the buffer is gone when this function returns.
  return Bytes(program.Data(), program.Data() + program.Size());
}

// The parameter tells whether the blocks are compressed or stored.
class SetupDataRoundTrip : public testing::TestWithParam<bool> {};

TEST_P(SetupDataRoundTrip, ReadsWhatWasPacked) {
  ImageParts parts;
  parts.Compress = GetParam();
  // Call opcodes everywhere, so a wrong transform cannot go unseen.
  parts.Program = Concat(TextContent(5000), Bytes{0xE8, 1, 2, 3, 4, 0xE9, 0xFF, 0xFF, 0xFF, 0x7F});
  Image image = MakeImage(parts);
  TSetupData data;
  EXPECT_EQ(ReadAll(image, data), parts.Program);
  EXPECT_TRUE(data.HeaderRead);
  EXPECT_EQ(Str(data.Header.PromptName()), "My Program");
  // An assertion that stops the test, since the lines below index the entries.
  ASSERT_EQ(data.LanguageEntries.Count(), 2);
  EXPECT_EQ(Str(data.LanguageEntries[1].LanguageName()), "Deutsch");
  EXPECT_EQ(Str(data.LanguageEntries[1].MessagesData()), "messages of Deutsch");
  EXPECT_EQ(data.LanguageEntries[1].LanguageId(), 0x0407u);
  EXPECT_EQ(data.LanguageEntries[1].LanguageCodePage(), 1252u);
  EXPECT_EQ(data.LanguageEntries[0].LanguageCodePage(), 0u);
}

// Runs the round trip over both block kinds and names each run after its kind.
INSTANTIATE_TEST_SUITE_P(Blocks, SetupDataRoundTrip, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "Compressed" : "Stored";
                         });

// Thirty-seven entries make the array grow while it is being filled. Name and id both carry the
// index, so a lost, doubled or swapped entry shows at its position.
TEST(SetupData, ManyEntriesKeepTheirOrderAcrossGrowth) {
  ImageParts parts;
  parts.Languages.clear();
  for (uint32_t i = 0; i < 37; ++i) parts.Languages.push_back({"L" + std::to_string(i), i, i});
  Image image = MakeImage(parts);
  TSetupData data;
  ReadAll(image, data);
  ASSERT_EQ(data.LanguageEntries.Count(), 37);
  for (int32_t i = 0; i < 37; ++i) {
    EXPECT_EQ(Str(data.LanguageEntries[i].LanguageName()), "L" + std::to_string(i));
    EXPECT_EQ(data.LanguageEntries[i].LanguageId(), uint32_t(i));
  }
  // Clear must also give up the storage, which the null Data pointer shows, and not just set the
  // count to zero.
  data.LanguageEntries.Clear();
  EXPECT_EQ(data.LanguageEntries.Count(), 0);
  EXPECT_EQ(data.LanguageEntries.Data(), nullptr);
}

TEST(SetupData, ProgressComesInPiecesAndGivesTheSameBytes) {
  ImageParts parts;
  // This is 2621517 bytes: two steps of 1048576 and a remainder of 524365.
  parts.Program = TextContent((5u << 20) / 2 + 77);  // two whole steps and a part
  Image image = MakeImage(parts);
  TMemoryFile file(image.File);
  std::vector<std::pair<uint32_t, uint32_t>> reports;
  const TByteBuffer program = DecodeSetupProgram(
      image.Fields, file,
      [](void* context, uint32_t done, uint32_t total) {
        // The callback is a plain function pointer and can capture nothing, so the list of reports
        // travels through the context pointer.
        static_cast<std::vector<std::pair<uint32_t, uint32_t>>*>(context)->push_back({done, total});
      },
      &reports);
  EXPECT_EQ(Bytes(program.Data(), program.Data() + program.Size()), parts.Program);
  const uint32_t size = uint32_t(parts.Program.size());
  // Each report gives the bytes done so far, not the size of the step. The last one equals the
  // total although its step is a short one.
  const std::vector<std::pair<uint32_t, uint32_t>> expected = {
      {1u << 20, size}, {2u << 20, size}, {size, size}};
  EXPECT_EQ(reports, expected);
}

// The program is decoded, transformed and checked in pieces: instructions
// that straddle the pieces' ends, and a program that ends with an opcode,
// give the packed bytes with and without progress reports.
TEST(SetupData, CallsAcrossThePiecesOfTheDecodeAreRestored) {
  // The program is 196617 bytes long, three times 65536 and nine more, so the last boundary is
  // followed by only a short rest.
  ImageParts packed;
  packed.Program = TextContent(3 * 65536 + 9);
  // Puts opcodes 6, 12, 18, 24 and 30 bytes before each boundary.
  for (uint32_t boundary : {65536u, 2 * 65536u, 3 * 65536u})
    for (uint32_t back = 1; back <= 5; ++back) packed.Program[boundary - back * 6] = 0xE8;
  // Fills the four bytes before the first boundary with opcodes. One at 65535 has all four operand
  // bytes behind the boundary, one at 65532 has three before it and one behind.
  for (uint32_t back = 1; back <= 4; ++back) packed.Program[65536 - back] = back & 1 ? 0xE9 : 0xE8;
  // An opcode here has exactly enough room for its four operand bytes. The next line makes the
  // last of them an opcode value too, so the program ends in one with nothing after it.
  packed.Program[packed.Program.size() - 5] = 0xE8;
  packed.Program[packed.Program.size() - 1] = 0xE9;
  for (bool compress : {true, false})
    for (bool withProgress : {true, false}) {
      packed.Compress = compress;
      Image image = MakeImage(packed);
      TMemoryFile file(image.File);
      // The callback does nothing. It is passed only so that decoding with progress reports is run
      // as well.
      const TByteBuffer program =
          withProgress ? DecodeSetupProgram(image.Fields, file, [](void*, uint32_t, uint32_t) {})
                       : DecodeSetupProgram(image.Fields, file);
      EXPECT_EQ(Bytes(program.Data(), program.Data() + program.Size()), packed.Program)
          << (compress ? "compressed" : "stored") << (withProgress ? ", progress" : "");
    }
}

// The finisher alone, as kesh's second thread uses it: pieces in separate
// buffers, whose room before the data holds garbage, give the bytes and
// the CRC of the whole buffer's transform in any piece size, also pieces
// shorter than an instruction.
TEST(ProgramFinisher, PiecesInSeparateBuffersGiveTheWholeTransform) {
  Bytes program = TextContent(3 * 4096 + 11);
  // Seven is odd, so the opcodes alternate: 0xE9 at 0, 0xE8 at 7, 0xE9 at 14. The step is wider
  // than the five bytes of an instruction, and the loop's bound leaves room for a whole one at the
  // end.
  for (size_t at = 0; at + 5 < program.size(); at += 7) program[at] = at % 2 ? 0xE8 : 0xE9;
  // An opcode without operand bytes, which must come out unchanged.
  program[program.size() - 1] = 0xE8;
  Bytes encoded = program;
  // The whole buffer is converted in one call, and this is what the pieces below are measured
  // against.
  ConvertCallTargets(encoded.data(), int32_t(encoded.size()), true);
  const uint32_t crc = ComputeCrc32(program.data(), int32_t(program.size()));
  // Sizes below five split every instruction, 5 to 7 lie around its length and the step between
  // opcodes, and 4099 moves the cuts away from multiples of 4096. A finisher keeps state between
  // pieces, so each size gets a new one.
  for (uint32_t pieceSize : {1u, 3u, 4u, 5u, 6u, 7u, 4096u, 4099u, ProgramPieceSize}) {
    SCOPED_TRACE(pieceSize);
    TProgramFinisher finisher;
    Bytes finished;
    for (size_t at = 0; at < encoded.size(); at += pieceSize) {
      const size_t size = std::min<size_t>(pieceSize, encoded.size() - at);
      // The finisher is handed a pointer with ProgramCarryRoom bytes in front of it. They are
      // filled with 0xAA, so a result that relied on what was in them would differ from the
      // program.
      Bytes slot(ProgramCarryRoom, 0xAA);
      slot.insert(slot.end(), encoded.begin() + at, encoded.begin() + at + size);
      const TProgramBytes bytes = finisher.Finish(slot.data() + ProgramCarryRoom, uint32_t(size));
      // The result is copied at once, because the slot is destroyed at the end of this round. Its
      // size may differ from the piece's, so only the joined bytes are compared.
      finished.insert(finished.end(), bytes.Data, bytes.Data + bytes.Size);
    }
    const TProgramBytes last = finisher.End();
    // An instruction has five bytes, so at most four can still be waiting for the rest of one when
    // the data ends.
    EXPECT_LE(last.Size, 4u);
    finished.insert(finished.end(), last.Data, last.Data + last.Size);
    EXPECT_EQ(finished, program);
    // The right CRC must pass without raising. The same finisher is then asked again with one bit
    // flipped, which must raise the text naming both values.
    finisher.CheckCrc(crc);
    char expected[100];
    snprintf(expected, sizeof expected,
             "the decoded program's CRC-32 is 0x%08X but ProgramCrc is 0x%08X", crc, crc ^ 1);
    ExpectRaises<ECompressDataError>([&] { finisher.CheckCrc(crc ^ 1); }, expected);
  }
}

// The one-thread path hands on the final bytes in order, each piece
// decoded where the caller said; the whole equals the packed program.
TEST(SetupData, ReadSetupProgramHandsOnTheProgramInOrder) {
  ImageParts parts;
  // Makes two full pieces and a third of five bytes.
  parts.Program = TextContent(2 * ProgramPieceSize + 5);
  // One operand byte falls into the first piece and the other three into the second.
  parts.Program[ProgramPieceSize - 2] = 0xE8;  // an instruction across the first boundary
  Image image = MakeImage(parts);
  TMemoryFile file(image.File);
  struct TSlots {
    // One slot serves every piece, so the bytes handed to Take have to be copied before Room is
    // called again.
    Bytes Slot = Bytes(ProgramCarryRoom + ProgramPieceSize);
    Bytes Taken;
    std::vector<uint32_t> Asked;  // program positions of the pieces
    // The returned address must have ProgramCarryRoom writable bytes before it and room for the
    // piece after it.
    uint8_t* Room(uint32_t done, uint32_t size) {
      Asked.push_back(done);
      EXPECT_LE(size, ProgramPieceSize);
      return Slot.data() + ProgramCarryRoom;
    }
    void Take(TProgramBytes bytes) { Taken.insert(Taken.end(), bytes.Data, bytes.Data + bytes.Size); }
  } slots;
  ReadSetupProgram(image.Fields, file, slots);
  EXPECT_EQ(slots.Taken, parts.Program);
  // The positions are those of the decoded pieces. Bytes held back at a boundary do not shift
  // them, although Take may receive pieces of other sizes.
  EXPECT_EQ(slots.Asked, (std::vector<uint32_t>{0, ProgramPieceSize, 2 * ProgramPieceSize}));
}

// Both blocks are still present: the program block is made from zero bytes, and the setup block
// holds a header with no records after it. Neither may be taken for damage.
TEST(SetupData, EmptyProgramAndNoLanguages) {
  ImageParts parts;
  parts.Program.clear();
  parts.Languages.clear();
  Image image = MakeImage(parts);
  TSetupData data;
  EXPECT_TRUE(ReadAll(image, data).empty());
  EXPECT_EQ(data.LanguageEntries.Count(), 0);
}

// One change to a valid image and the text it must raise. Apply may alter the file, the fields,
// the table or the reported size, and has to call Seal itself if changed fields are to reach the
// table. {SIZE} and {TOTAL} in Text stand for numbers known only once the image is built.
struct TableDamage {
  const char* Name;
  void (*Apply)(Image& image);
  const char* Text;  // empty: the table passes
};

// A file that claims another size than its bytes have.
class TSizedFile final : public TMemoryFile {
public:
  TSizedFile(std::vector<uint8_t> bytes, uint64_t size) : TMemoryFile(std::move(bytes)), Size(size) {}
  // Zero means no claim, and the real length is given. This lets a test present a file of 4 GiB
  // without holding its bytes.
  uint64_t GetSize() override { return Size ? Size : TMemoryFile::GetSize(); }

private:
  uint64_t Size;
};

class OffsetTableCheck : public testing::TestWithParam<TableDamage> {};

TEST_P(OffsetTableCheck, RaisesItsTextOrPasses) {
  Image image = MakeImage();
  GetParam().Apply(image);
  // Built after the change, so that the file has the altered bytes and the reported size.
  TSizedFile file(image.File, image.ReportedSize);
  const std::string text = GetParam().Text;
  if (text.empty()) {
    EXPECT_NO_THROW(CheckLoaderOffsetTable(image.Table, file));
    return;
  }
  // Texts with the file's size are completed here.
  std::string expected = text;
  // Texts use the two marks together: a text with {SIZE} must also have {TOTAL}, or the second
  // replace would throw. The second mark is looked up only after the first replacement, which
  // moves it.
  const size_t at = expected.find("{SIZE}");
  if (at != std::string::npos) {
    expected.replace(at, 6, std::to_string(file.GetSize()));
    const size_t total = expected.find("{TOTAL}");
    expected.replace(total, 7, std::to_string(image.Fields.TotalSize));
  }
  ExpectRaises<ECompressDataError>([&] { CheckLoaderOffsetTable(image.Table, file); }, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Tables, OffsetTableCheck,
    testing::Values(
        TableDamage{"Valid", [](Image&) {}, ""},
        TableDamage{"ExactlyTotalSize", [](Image& i) { i.File.resize(i.Fields.TotalSize); }, ""},
        TableDamage{"LongerThanTotalSize", [](Image& i) { i.File.push_back(0); }, ""},
        TableDamage{"OneByteShort", [](Image& i) { i.File.pop_back(); },
                    "the file is {SIZE} bytes long, shorter than TotalSize {TOTAL}"},
        // Version comes first: a stale CRC is not what is reported.
        TableDamage{"Version2WithStaleCrc", [](Image& i) { WriteLE32(i.Table + 12, 2); },
                    "Version is 2, not 1"},
        TableDamage{"Version2WithRightCrc",
                    [](Image& i) {
                      i.Fields.Version = 2;
                      // With the CRC made right again, the version is the only thing left to
                      // refuse.
                      i.Seal();
                    },
                    "Version is 2, not 1"},
        TableDamage{"Version0WithRightCrc",
                    [](Image& i) {
                      i.Fields.Version = 0;
                      i.Seal();
                    },
                    "Version is 0, not 1"},
        // The size is compared in 64 bits: from 4 GiB on, any TotalSize passes.
        TableDamage{"FileOf4GiBWithTheLargestTotalSize",
                    [](Image& i) {
                      i.Fields.TotalSize = 0xFFFFFFFFu;
                      i.Seal();
                      // The size is 4294967296, one more than TotalSize. Cut to 32 bits it would
                      // be 0 and the file would seem too short.
                      i.ReportedSize = 1ull << 32;
                    },
                    ""},
        TableDamage{"FileOneByteBelow4GiBShortOfTheLargestTotalSize",
                    [](Image& i) {
                      i.Fields.TotalSize = 0xFFFFFFFFu;
                      i.Seal();
                      // One byte less than TotalSize, the closest case below the limit. It still
                      // has to be refused at the top of the 32-bit range.
                      i.ReportedSize = 0xFFFFFFFEu;
                    },
                    "the file is {SIZE} bytes long, shorter than TotalSize {TOTAL}"},
        TableDamage{"SignatureIsNotCompared",
                    [](Image& i) {
                      i.Fields.Signature[0] ^= 1;
                      // Sealed again so that the changed signature does not fail on the CRC, which
                      // would hide whether the signature is compared.
                      i.Seal();
                    },
                    ""}),
    [](const testing::TestParamInfo<TableDamage>& info) { return info.param.Name; });

// The CRC case's text ends in the computed value; check it whole once.
TEST(SetupData, TableCrcTextNamesBothValues) {
  Image image = MakeImage();
  // The CRC covers bytes 0 to 39 and is itself stored at byte 40. Overwriting it on the next line
  // therefore leaves the computed value as it was.
  const uint32_t right = ComputeCrc32(image.Table, 40);
  WriteLE32(image.Table + 40, 0x0000ABCD);
  TMemoryFile file(image.File);
  char expected[100];
  snprintf(expected, sizeof expected,
           "TableCrc is 0x0000ABCD but the CRC-32 of table bytes 0 to 39 is 0x%08X", right);
  ExpectRaises<ECompressDataError>([&] { CheckLoaderOffsetTable(image.Table, file); }, expected);
}

TEST(SetupData, SetupDataIdIsComparedWholeAndAShortReadStaysAFileError) {
  Image image = MakeImage();
  const uint32_t at = image.Fields.SetupDataOffset;
  // Only the last of the 64 bytes differs, so a comparison that ended at the first zero byte would
  // accept it.
  image.File[at + 63] = 1;  // the last zero byte
  {
    TMemoryFile file(image.File);
    ExpectRaises<ECompressDataError>(
        [&] { CheckSetupDataId(image.Fields, file); },
        "the 64 bytes at SetupDataOffset " + std::to_string(at) +
            " are not the SetupDataId (byte 63 differs)");
  }
  // Cuts the file one byte before the identification ends. This also removes the byte changed
  // above, so the 63 bytes left are all right and only the length is wrong.
  image.File.resize(at + 63);
  TMemoryFile file(image.File);
  try {
    CheckSetupDataId(image.Fields, file);
    ADD_FAILURE() << "a short identification was accepted";
  } catch (const ECompressDataError&) {
    // This handler stands before the one for EFileError, so a short read reported as damaged data
    // is caught here and fails the test.
    ADD_FAILURE() << "a short read must stay a file error";
  } catch (const EFileError& error) {
    EXPECT_EQ(error.ErrorCode, 38u);
  }
}

// Count and PromptLength go into the overrides of ImageParts, where zero keeps the right value.
// EntriesKept is the number of languages read before the error.
struct HostileRecords {
  const char* Name;
  int32_t Count;
  int32_t PromptLength;
  bool Compress;
  const char* Text;
  int32_t EntriesKept;
};

class HostileSetupRecords : public testing::TestWithParam<HostileRecords> {};

// Counts and lengths from the data fail on the data, never on memory.
TEST_P(HostileSetupRecords, FailOnTheDataNotOnMemory) {
  const HostileRecords& c = GetParam();
  // The bound below means something only if allocations are being measured, so the test stops here
  // otherwise.
  ASSERT_TRUE(AllocationBoundAvailable());
  ImageParts parts;
  parts.CountOverride = c.Count;
  parts.PromptLengthOverride = c.PromptLength;
  parts.Compress = c.Compress;
  Image image = MakeImage(parts);
  TMemoryFile file(image.File);
  // Goes straight to the setup block, since the table and the identification are not under test
  // here.
  file.Seek(image.Fields.SetupDataOffset + SetupDataIdSize);
  TSetupData data;
  // Reset after the image is built, so that the memory used for packing does not count.
  ResetLargestAllocation();
  ExpectRaises<ECompressDataError>([&] { data.Read(file); }, c.Text);
  // One MiB is far below what a count of INT32_MAX or a string of nearly 2 GiB would ask for.
  EXPECT_LE(LargestAllocation.load(), size_t(1) << 20);
  EXPECT_EQ(data.LanguageEntries.Count(), c.EntriesKept);
  // A bad prompt length stops the read inside the header. A bad entry count is found after the
  // header has been read, so HeaderRead is already true then.
  EXPECT_EQ(data.HeaderRead, c.PromptLength == 0);
}

// An impossible count is refused by its value and keeps no entries. A count that is only too high
// reads the two real ones first, and the error then depends on whether the block is compressed or
// stored.
INSTANTIATE_TEST_SUITE_P(
    Records, HostileSetupRecords,
    testing::Values(
        HostileRecords{"CountMinusOne", -1, 0, true, "LanguageEntryCount is -1", 0},
        HostileRecords{"CountMin", INT32_MIN, 0, true, "LanguageEntryCount is -2147483648", 0},
        // Two entries arrive; the stream's end mark comes before the third.
        HostileRecords{"CountMaxCompressed", INT32_MAX, 0, true,
                       "lzma: Compressed data is corrupted (6)", 2},
        HostileRecords{"CountMaxStored", INT32_MAX, 0, false, "Compressed block is corrupted", 2},
        HostileRecords{"CountThreeOfTwo", 3, 0, true, "lzma: Compressed data is corrupted (6)", 2},
        HostileRecords{"PromptLengthNear2GiB", 0, 0x7FFFFFF0, true,
                       "lzma: Compressed data is corrupted (6)", 0},
        HostileRecords{"PromptLengthNegative", 0, -5, false,
                       "Setup record string has a negative length (-5)", 0}),
    [](const testing::TestParamInfo<HostileRecords>& info) { return info.param.Name; });

TEST(SetupData, ProgramSizeOf2GiBOrMoreIsRefusedBeforeAnyAllocation) {
  ASSERT_TRUE(AllocationBoundAvailable());
  // The lowest refused size and the highest possible one. As signed 32-bit numbers both would be
  // negative.
  for (uint32_t size : {0x80000000u, 0xFFFFFFFFu}) {
    Image image = MakeImage();
    // Changed without Seal, because DecodeSetupProgram gets the fields directly and the table
    // check is not run.
    image.Fields.ProgramSize = size;
    TMemoryFile file(image.File);
    ResetLargestAllocation();
    ExpectRaises<ECompressDataError>([&] { DecodeSetupProgram(image.Fields, file); },
                                     "ProgramSize " + std::to_string(size) + " is 2 GiB or more");
    // One KiB leaves room for the error's text but not for a program buffer.
    EXPECT_LE(LargestAllocation.load(), size_t(1) << 10);
  }
}

// Memory follows the data that arrives: a ProgramSize far beyond a short
// block fails on the block's end, having taken no more than the data.
TEST(SetupData, HostileProgramSizeFailsOnTheDataNotOnMemory) {
  ASSERT_TRUE(AllocationBoundAvailable());
  for (bool compress : {true, false}) {
    // All three pass the 2 GiB check, 0x7FFFFFFF as the largest size that does. The block holds
    // only 10000 bytes, so the failure has to come from the data running out.
    for (uint32_t size : {0x40000000u, 0x70000000u, 0x7FFFFFFFu}) {
      SCOPED_TRACE(testing::Message() << (compress ? "compressed, " : "stored, ") << size);
      ImageParts parts;
      parts.Compress = compress;
      Image image = MakeImage(parts);
      image.Fields.ProgramSize = size;
      TMemoryFile file(image.File);
      ResetLargestAllocation();
      ExpectRaises<ECompressDataError>([&] { DecodeSetupProgram(image.Fields, file); },
                                       compress ? LzmaCorrupted(6) : BlockCorrupted);
      EXPECT_LE(LargestAllocation.load(), size_t(1) << 20);
    }
  }
}

TEST(SetupData, ProgramLongerThanItsStreamIsDamagedData) {
  for (bool compress : {true, false}) {
    ImageParts parts;
    parts.Compress = compress;
    Image image = MakeImage(parts);
    // The closest case: 10001 bytes are asked of a block that holds 10000. The missing byte must
    // raise the block's own error and not reach the CRC check.
    image.Fields.ProgramSize += 1;
    TMemoryFile file(image.File);
    ExpectRaises<ECompressDataError>([&] { DecodeSetupProgram(image.Fields, file); },
                                     compress ? LzmaCorrupted(6) : BlockCorrupted);
  }
}

TEST(SetupData, ProgramCrcIsOfTheDecodedBytes) {
  Image image = MakeImage();
  const uint32_t right = image.Fields.ProgramCrc;
  // Only the expected value changes, so the program still decodes and the text must name the right
  // CRC as the computed one.
  image.Fields.ProgramCrc = right ^ 0x80000000u;
  TMemoryFile file(image.File);
  char expected[100];
  snprintf(expected, sizeof expected,
           "the decoded program's CRC-32 is 0x%08X but ProgramCrc is 0x%08X", right,
           right ^ 0x80000000u);
  ExpectRaises<ECompressDataError>([&] { DecodeSetupProgram(image.Fields, file); }, expected);
}

}  // namespace
