// The writers of the setup records and of the offset table against their
// readers: what is written reads back as the same records and table.

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "BlockFixture.h"
#include "data/BlockWriter.h"
#include "data/SetupData.h"
#include "data/SetupWriter.h"
#include "support/MemoryFile.h"

using namespace blockfixture;

namespace {

// The explicit size keeps zero bytes from the noise in the Text, where a plain C string would end
// at the first of them. An empty vector gives length 0.
Text TextOfBytes(const Bytes& bytes) {
  return Text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Every string and fixed byte of a record from noise, so that a string or a
// byte written out of place shows; then the fields the loader interprets.
template <typename Record>
void FillWithNoise(Record& record, uint32_t seed) {
  // Each fourth string, from index 0, is empty, so that empty strings lie between filled ones.
  // With seed 3, string 1 has 3 + 1 = 4 bytes and string 27 has 30. The seed moves with the index,
  // so neighbouring strings differ in content as well as in length.
  for (uint32_t i = 0; i < Record::StringCount; ++i)
    record.Strings[i] = TextOfBytes(NoiseContent(i % 4 == 0 ? 0 : seed % 700 + i, seed + i));
  // This overwrites the whole fixed part, so counts, flags and ids have to be set after the fill;
  // set before it, they would be lost to noise.
  const Bytes fixed = NoiseContent(Record::FixedLength, seed * 31);
  memcpy(record.Fixed, fixed.data(), fixed.size());
}

// Compares raw content only. A setter that put a field at a wrong offset would still pass here,
// since both sides then hold the same misplaced bytes; the accessor checks in the test cover that.
template <typename Record>
void ExpectSameRecord(const Record& read, const Record& written, const char* what) {
  for (uint32_t i = 0; i < Record::StringCount; ++i)
    EXPECT_EQ(read.Strings[i], written.Strings[i]) << what << " string " << i;
  EXPECT_EQ(memcmp(read.Fixed, written.Fixed, Record::FixedLength), 0) << what << " fixed part";
}

struct RecordsCase {
  bool Compress;
  bool NoStartupPrompt;
  uint8_t Detection;
};

class SetupRecordsRoundTrip : public testing::TestWithParam<RecordsCase> {};

TEST_P(SetupRecordsRoundTrip, WrittenRecordsReadBackAsTheSame) {
  const RecordsCase& c = GetParam();
  TSetupHeader header;
  FillWithNoise(header, 3);
  // Twelve bytes, the last above 0x7F, so a conversion of the text on its way through the block
  // would show.
  header.Strings[TSetupHeader::PromptNameString] = Text("My Program \xE9", 12);
  // Has to match the number of entries written by the loop below.
  SetLanguageEntryCount(header, 3);
  SetLanguageDetection(header, c.Detection);
  // Taken before the flag is set. The mask drops bit 0, the one bit the setter may change: a noise
  // byte of 0xB5 is remembered as 0xB4.
  const uint8_t otherOptions = header.Fixed[TSetupHeader::OptionsOffset] & 0xFE;
  SetNoStartupPrompt(header, c.NoStartupPrompt);
  TSetupLanguageEntry entries[3];
  // The last id has all 32 bits set, so a field cut to 16 bits would come back as 0xFFFF.
  const uint32_t ids[3] = {0x0409, 0x0411, 0xFFFFFFFFu};
  const uint32_t codePages[3] = {0, 932, 1252};
  TSetupRecordWriter writer;
  writer.Record(header);
  for (int i = 0; i < 3; ++i) {
    // Seeds 10, 11 and 12 give the entries different fixed parts, so entries read in the wrong
    // order do not compare equal.
    FillWithNoise(entries[i], 10 + i);
    entries[i].Strings[TSetupLanguageEntry::LanguageNameString] = Text(i == 1 ? "Nihongo" : "");
    // A zero byte at each end: without the length of 10 the text would be empty.
    entries[i].Strings[TSetupLanguageEntry::MessagesDataString] = Text("\0messages\0", 10);
    SetLanguageId(entries[i], ids[i]);
    SetLanguageCodePage(entries[i], codePages[i]);
    writer.Record(entries[i]);
  }

  TMemoryFile file(MakeBlock(writer.Data(), c.Compress, TLzmaSettings{}));
  TSetupData data;
  data.Read(file);
  ExpectSameRecord(data.Header, header, "header");
  EXPECT_EQ(data.Header.PromptName(), Text("My Program \xE9", 12));
  EXPECT_EQ(data.Header.LanguageEntryCount(), 3);
  EXPECT_EQ(data.Header.LanguageDetection(), c.Detection);
  EXPECT_EQ(data.Header.NoStartupPrompt(), c.NoStartupPrompt);
  EXPECT_EQ(data.Header.Fixed[TSetupHeader::OptionsOffset] & 0xFE, otherOptions)
      << "the flag's neighbours changed";
  // Fatal, because the loop below indexes three entries.
  ASSERT_EQ(data.LanguageEntries.Count(), 3);
  for (int i = 0; i < 3; ++i) {
    ExpectSameRecord(data.LanguageEntries[i], entries[i], "entry");
    EXPECT_EQ(data.LanguageEntries[i].LanguageId(), ids[i]);
    EXPECT_EQ(data.LanguageEntries[i].LanguageCodePage(), codePages[i]);
    EXPECT_EQ(data.LanguageEntries[i].MessagesData(), Text("\0messages\0", 10));
  }
  EXPECT_EQ(data.LanguageEntries[1].LanguageName(), Text("Nihongo"));
  EXPECT_EQ(file.GetPosition(), file.GetSize()) << "the reader left the file after the block";
}

INSTANTIATE_TEST_SUITE_P(Blocks, SetupRecordsRoundTrip,
                         testing::Values(RecordsCase{false, true, 0}, RecordsCase{true, false, 1},
                                         RecordsCase{true, true, 255}),
                         [](const testing::TestParamInfo<RecordsCase>& info) {
                           // Test names may hold only letters, digits and underscores and must be
                           // unique; the first case becomes StoredNoPromptDetection0.
                           return std::string(info.param.Compress ? "Compressed" : "Stored") +
                                  (info.param.NoStartupPrompt ? "NoPrompt" : "Prompt") +
                                  "Detection" + std::to_string(info.param.Detection);
                         });

TEST(SetupRecordWriter, StringsOfTwoGiBAreRefusedBeforeAnyByteIsWritten) {
  // The length 0x80000000 is one more than a signed 32-bit length can hold and would read back as
  // -2147483648. The six bytes of the first string must stay as they are, without even a length
  // prefix for the refused one.
  TSetupRecordWriter writer;
  writer.String(std::string("ab"));
  const uint8_t byte = 0;
  // The length alone is checked: the pointer is never read.
  ExpectRaises<Exception>([&] { writer.String(&byte, size_t(0x80000000u)); },
                          "a setup record string is 2 GiB or longer");
  EXPECT_EQ(writer.Data(), (Bytes{2, 0, 0, 0, 'a', 'b'}));
}

// Each field at its own value, so that two fields written at one place or
// swapped show.
TLoaderOffsetTable DistinctTable() {
  TLoaderOffsetTable table;
  memcpy(table.Signature, LoaderOffsetTableSignature, sizeof table.Signature);
  table.Version = TLoaderOffsetTable::CurrentVersion;
  // All three offsets below lie under this size, which is also the size of the file that the
  // sealed table is checked against.
  table.TotalSize = 0x00030000;
  table.ProgramOffset = 0x00020304;
  table.ProgramSize = 0x05060708;
  table.ProgramCrc = 0x9ABCDEF0;
  table.SetupDataOffset = 0x00011112;
  table.FilesOffset = 0x00010000;
  table.TableCrc = 0x13579BDF;
  return table;
}

void ExpectSameTable(const TLoaderOffsetTable& read, const TLoaderOffsetTable& written) {
  EXPECT_EQ(memcmp(read.Signature, written.Signature, sizeof read.Signature), 0);
  EXPECT_EQ(read.Version, written.Version);
  EXPECT_EQ(read.TotalSize, written.TotalSize);
  EXPECT_EQ(read.ProgramOffset, written.ProgramOffset);
  EXPECT_EQ(read.ProgramSize, written.ProgramSize);
  EXPECT_EQ(read.ProgramCrc, written.ProgramCrc);
  EXPECT_EQ(read.SetupDataOffset, written.SetupDataOffset);
  EXPECT_EQ(read.FilesOffset, written.FilesOffset);
  EXPECT_EQ(read.TableCrc, written.TableCrc);
}

TEST(LoaderOffsetTableWriter, WrittenTableParsesAsTheSameWithItsCrcAsGiven) {
  const TLoaderOffsetTable table = DistinctTable();
  uint8_t bytes[TLoaderOffsetTable::Size];
  // A byte the writer skips stays 0xCC instead of passing for a zero that was written.
  memset(bytes, 0xCC, sizeof bytes);
  WriteLoaderOffsetTable(table, bytes);
  ExpectSameTable(TLoaderOffsetTable::Parse(bytes), table);
  EXPECT_EQ(ReadLE32(bytes + 40), 0x13579BDFu) << "TableCrc is the last field";
}

TEST(LoaderOffsetTableWriter, SealedTablePassesTheLoadersChecks) {
  // Not const: sealing replaces the made-up TableCrc with the CRC of the 40 bytes before that
  // field, both in the table and in the bytes.
  TLoaderOffsetTable table = DistinctTable();
  uint8_t bytes[TLoaderOffsetTable::Size];
  SealLoaderOffsetTable(table, bytes);
  EXPECT_EQ(table.TableCrc, ComputeCrc32(bytes, 40));
  TMemoryFile installer(Bytes(table.TotalSize));
  ExpectSameTable(CheckLoaderOffsetTable(bytes, installer), table);
}

}  // namespace
