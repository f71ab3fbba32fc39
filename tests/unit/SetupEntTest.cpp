// Setup records read from blocks: strings and fixed parts wherever the
// chunk boundaries fall, empty strings, zero bytes, and hostile lengths.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "AllocationBound.h"
#include "BlockFixture.h"
#include "data/LZMA.h"
#include "data/SetupEnt.h"
#include "data/SetupWriter.h"
#include "support/MemoryFile.h"

using namespace blockfixture;

namespace {

// The strings and fixed part of one record, as the test means them.
struct RecordImage {
  std::vector<Bytes> Strings;
  Bytes Fixed;
};

RecordImage MakeImage(size_t stringCount, size_t fixedLength, uint32_t seed,
                      std::vector<size_t> lengths) {
  RecordImage image;
  for (size_t i = 0; i < stringCount; ++i)
    image.Strings.push_back(NoiseContent(i < lengths.size() ? lengths[i] : i % 3, seed + uint32_t(i)));
  image.Fixed = NoiseContent(fixedLength, seed * 7);
  return image;
}

void Write(TSetupRecordWriter& writer, const RecordImage& image) {
  for (const Bytes& value : image.Strings) writer.String(value);
  writer.Fixed(image.Fixed.data(), image.Fixed.size());
}

template <typename Record>
void ExpectRecord(const Record& record, const RecordImage& image) {
  for (size_t i = 0; i < image.Strings.size(); ++i) {
    const Text& value = record.Strings[i];
    EXPECT_EQ(Bytes(value.Data(), value.Data() + value.Length()), image.Strings[i])
        << "string " << i;
  }
  EXPECT_EQ(Bytes(record.Fixed, record.Fixed + Record::FixedLength), image.Fixed);
}

Bytes LengthBytes(int32_t length) {
  Bytes bytes(4);
  WriteLE32(&bytes[0], uint32_t(length));
  return bytes;
}

}  // namespace

// A header and two language entries behind a prefix of varying length, so
// that strings, lengths and fixed parts straddle chunk boundaries; through
// a stored and through a compressed block.
class SetupRecordPlacement : public testing::TestWithParam<std::tuple<bool, size_t>> {};

TEST_P(SetupRecordPlacement, ReadsTheSameWhereverTheChunksEnd) {
  const auto [compress, prefixLength] = GetParam();
  // String 0 holds zero bytes; 1 is empty; 2 spans several chunks and more
  // than one 64 KiB piece; the others are short.
  RecordImage header = MakeImage(29, 178, 1, {5, 0, 70001, 4093, 1});
  header.Strings[0] = Bytes{'a', 0, 'b', 0, 0};
  const RecordImage first = MakeImage(10, 24, 2, {0, 4096, 0, 0, 0, 0, 9000});
  const RecordImage second = MakeImage(10, 24, 3, {3});

  TSetupRecordWriter writer;
  const Bytes prefix = TextContent(prefixLength);
  writer.Fixed(prefix.data(), prefix.size());
  Write(writer, header);
  Write(writer, first);
  Write(writer, second);

  TMemoryFile file(MakeBlock(writer.Data(), compress, TLzmaSettings{}));
  TCompressedBlockReader reader(file, TLZMADecompressor::Create);
  Bytes skipped(prefixLength);
  reader.ReadExact(skipped.data(), int32_t(prefixLength));

  TSetupHeader readHeader;
  ReadSetupRecord(reader, readHeader);
  ExpectRecord(readHeader, header);
  TSetupLanguageEntry entries[2];
  entries[0].Strings[1] = Text("replaced");
  ReadSetupRecord(reader, entries[0]);
  ReadSetupRecord(reader, entries[1]);
  ExpectRecord(entries[0], first);
  ExpectRecord(entries[1], second);
}

INSTANTIATE_TEST_SUITE_P(Prefixes, SetupRecordPlacement,
                         testing::Combine(testing::Bool(),
                                          testing::Values(0, 1, 4092, 4093, 4094, 4095, 4096)));

TEST(SetupRecord, EmptyStringIsItsFourLengthBytesAlone) {
  TSetupRecordWriter writer;
  writer.String(std::string());
  writer.String(std::string("\0x\0", 3));
  const uint8_t fixed[2] = {9, 8};
  writer.Fixed(fixed, 2);
  EXPECT_EQ(writer.Data(), (Bytes{0, 0, 0, 0, 3, 0, 0, 0, 0, 'x', 0, 9, 8}));

  TMemoryFile file(FrameBlock(writer.Data(), 0));
  TCompressedBlockReader reader(file, TLZMADecompressor::Create);
  Text strings[2] = {Text("old"), Text("old")};
  uint8_t readFixed[2] = {};
  ReadSetupRecord(reader, strings, 2, readFixed, 2);
  EXPECT_TRUE(strings[0].Empty());
  EXPECT_EQ(strings[1], Text("\0x\0", 3));
  EXPECT_EQ(readFixed[0], 9);
  EXPECT_EQ(readFixed[1], 8);
}

TEST(SetupRecord, NegativeLengthIsCorruptData) {
  for (int32_t length : {-1, INT32_MIN}) {
    TMemoryFile file(FrameBlock(Concat(LengthBytes(length), TextContent(100)), 0));
    TCompressedBlockReader reader(file, TLZMADecompressor::Create);
    TSetupLanguageEntry entry;
    ExpectRaises<ECompressDataError>(
        [&] { ReadSetupRecord(reader, entry); },
        "Setup record string has a negative length (" + std::to_string(length) + ")");
  }
}

// A length near 2 GiB in a block of a hundred bytes fails with the
// block's own error, and no allocation comes near that length.
TEST(SetupRecord, HugeLengthFailsOnTheDataNotOnMemory) {
  using namespace allocationbound;
  ASSERT_TRUE(AllocationBoundAvailable());
  const Bytes content = Concat(LengthBytes(0x7FFFFFFF), TextContent(100));
  TLzmaSettings smallDictionary;  // the decoder's own memory stays below the bound
  smallDictionary.DictionarySize = 65536;
  for (bool compress : {false, true}) {
    TMemoryFile file(MakeBlock(content, compress, smallDictionary));
    TCompressedBlockReader reader(file, TLZMADecompressor::Create);
    TSetupHeader header;
    ResetLargestAllocation();
    // The compressed stream has an end mark, so it ends with code 6.
    ExpectRaises<ECompressDataError>([&] { ReadSetupRecord(reader, header); },
                                     compress ? LzmaCorrupted(6) : std::string(BlockCorrupted));
    EXPECT_LE(LargestAllocation.load(), size_t(1) << 20) << (compress ? "compressed" : "stored");
  }
}
