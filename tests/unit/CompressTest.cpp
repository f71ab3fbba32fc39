// The compressed block reader: header checks, lazy chunk loading with CRC
// checks, the damage each refusal names, the check of every chunk, the end
// of the data stream and where the file is left.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "BlockFixture.h"
#include "data/Compress.h"
#include "data/LZMA.h"
#include "support/MemoryFile.h"

using namespace blockfixture;

namespace {

// A decompressor kind that only counts how often it was asked for.
int KindCalls = 0;
class TNullDecompressor final : public TCustomDecompressor {
public:
  using TCustomDecompressor::TCustomDecompressor;
  void Decompress(void* buffer, int32_t count) override { memset(buffer, 'z', size_t(count)); }
  void ResetStream() override {}
};
std::unique_ptr<TCustomDecompressor> CountingKind(TInputSource& input) {
  ++KindCalls;
  return std::make_unique<TNullDecompressor>(input);
}

Bytes ReadAll(TCompressedBlockReader& reader, size_t size) {
  Bytes out(size);
  reader.ReadExact(out.data(), int32_t(size));
  return out;
}

// Runs `action`, which must refuse the block with the one corrupted text;
// returns the damage it names for a block whose header is at offset 0.
std::string NamedDamage(const std::function<void()>& action) {
  try {
    action();
  } catch (const EBlockDamaged& damage) {
    EXPECT_EQ(MessageOf(damage), BlockCorrupted);
    const Text text = BlockDamageText(damage, 0);
    return std::string(text.Data(), text.Length());
  }
  return "(nothing raised)";
}

}  // namespace

TEST(CompressedBlockReader, StoredAbcIsTheKnownSixteenBytes) {
  const Bytes expected = {0x0D, 0x2B, 0x02, 0x74, 0x07, 0x00, 0x00, 0x00,
                          0x00, 0xC2, 0x41, 0x24, 0x35, 0x61, 0x62, 0x63};
  EXPECT_EQ(FrameBlock(Bytes{'a', 'b', 'c'}, 0), expected);

  TMemoryFile file(expected);
  TCompressedBlockReader reader(file, CountingKind);
  EXPECT_EQ(ReadAll(reader, 3), (Bytes{'a', 'b', 'c'}));
  ExpectRaises<ECompressDataError>([&] { ReadAll(reader, 1); }, BlockCorrupted);
}

TEST(CompressedBlockReader, EmptyPayloadGivesZeroBytesAndNothingMore) {
  TMemoryFile file(FrameBlock(Bytes{}, 0));
  TCompressedBlockReader reader(file, CountingKind);
  EXPECT_NO_THROW(reader.ReadExact(nullptr, 0));
  EXPECT_EQ(NamedDamage([&] { ReadAll(reader, 1); }),
            "the stored content ends before the bytes asked for");
}

// Every chunk read and checked without decoding: the first bad one is named
// by its number and file offset; a good block is described and passed.
TEST(CompressedBlockReader, CheckBlockChunksNamesTheFirstBadChunkOrDescribesTheBlock) {
  const Bytes content = TextContent(3 * 4096 + 100);
  for (const size_t damaged : {size_t(0), size_t(1), size_t(3)}) {
    Bytes block = FrameBlock(content, 1);
    DamageChunk(block, damaged);
    TMemoryFile file(block);
    EXPECT_EQ(NamedDamage([&] { CheckBlockChunks(file); }),
              "the CRC of chunk " + std::to_string(damaged) + " (file offset " +
                  std::to_string(HeaderSize + damaged * ChunkSize) + ") is wrong");
  }
  // Stray bytes follow a full last chunk.
  Bytes block = FrameBlock(TextContent(4 * 4096), 1);
  block.insert(block.end(), 3, 0xAA);
  SetPayloadSize(block, uint32_t(block.size() - HeaderSize));
  TMemoryFile file(Concat(block, Bytes{1, 2}));
  const TBlockFraming framing = CheckBlockChunks(file);
  EXPECT_EQ(framing.PayloadSize, uint32_t(4 * ChunkSize + 3));
  EXPECT_TRUE(framing.Compressed);
  EXPECT_EQ(framing.Chunks, 4u);
  EXPECT_EQ(framing.StrayBytes, 3u);
  EXPECT_EQ(file.GetPosition(), block.size()) << "the file is left after the block";
}

const char HeaderCut[] = "the file ends inside the 9-byte block header";
const char HeaderCrc[] = "the block header's CRC is wrong";

// Headers that must be refused, and where the failed read leaves the file.
struct BadHeaderCase {
  const char* Name;
  std::function<Bytes()> File;
  uint64_t PositionAfter;
  const char* Named;  // BlockDamageText
};

void PrintTo(const BadHeaderCase& c, std::ostream* os) { *os << c.Name; }

class CompressedBlockHeader : public testing::TestWithParam<BadHeaderCase> {};

TEST_P(CompressedBlockHeader, IsRefusedNamingTheDamageAndTheFileStaysWhereTheReadStopped) {
  TMemoryFile file(GetParam().File());
  KindCalls = 0;
  EXPECT_EQ(NamedDamage([&] { TCompressedBlockReader reader(file, CountingKind); }),
            GetParam().Named);
  EXPECT_EQ(file.GetPosition(), GetParam().PositionAfter);
  EXPECT_EQ(KindCalls, 0) << "no decompressor for a refused block";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CompressedBlockHeader,
    testing::Values(
        BadHeaderCase{"EmptyFile", [] { return Bytes{}; }, 0, HeaderCut},
        BadHeaderCase{"CrcCutShort", [] { return Bytes{0x0D, 0x2B, 0x02}; }, 3, HeaderCut},
        BadHeaderCase{"SizeCutShort",
                      [] {
                        Bytes block = FrameBlock({'a', 'b', 'c'}, 0);
                        block.resize(8);
                        return block;
                      },
                      8, HeaderCut},
        BadHeaderCase{"WrongHeaderCrc",
                      [] {
                        Bytes block = FrameBlock({'a', 'b', 'c'}, 0);
                        block[0] ^= 1;
                        return block;
                      },
                      9, HeaderCrc},
        BadHeaderCase{"IsCompressedChangedWithoutCrc",
                      [] {
                        Bytes block = FrameBlock({'a', 'b', 'c'}, 1);
                        block[8] = 0;
                        return block;
                      },
                      9, HeaderCrc},
        BadHeaderCase{"EndsOneByteBeyondTheFile",
                      [] {
                        Bytes block = FrameBlock({'a', 'b', 'c'}, 1);
                        SetPayloadSize(block, 8);
                        return block;
                      },
                      9, "PayloadSize 8 runs past the end of the file"},
        BadHeaderCase{"PayloadNear4GiB",
                      [] {
                        Bytes block = FrameBlock({'a', 'b', 'c'}, 0);
                        SetPayloadSize(block, 0xFFFFFFFFu);
                        return block;
                      },
                      9, "PayloadSize 4294967295 runs past the end of the file"}),
    [](const testing::TestParamInfo<BadHeaderCase>& info) { return info.param.Name; });

TEST(CompressedBlockReader, BlockEndingExactlyAtTheEndOfTheFileIsAccepted) {
  TMemoryFile file(FrameBlock(TextContent(5000), 0));
  EXPECT_NO_THROW(TCompressedBlockReader(file, CountingKind));
}

TEST(CompressedBlockReader, AnyNonzeroIsCompressedMakesTheDecompressor) {
  for (uint8_t flag : {uint8_t(0), uint8_t(1), uint8_t(255)}) {
    Bytes block = FrameBlock({'a', 'b', 'c'}, 0);
    block[8] = flag;
    ResealHeader(block);
    TMemoryFile file(block);
    KindCalls = 0;
    TCompressedBlockReader reader(file, CountingKind);
    EXPECT_EQ(KindCalls, flag ? 1 : 0) << "IsCompressed " << int(flag);
    EXPECT_EQ(ReadAll(reader, 3), (flag ? Bytes(3, 'z') : Bytes{'a', 'b', 'c'}));
  }
}

TEST(CompressedBlockReader, StrayBytesAfterTheLastChunkAreHarmlessUntilAskedFor) {
  // The last chunk is full, so 1 to 4 bytes behind it are too few for a chunk.
  const Bytes content = TextContent(2 * 4096);
  for (uint32_t stray = 1; stray <= 4; ++stray) {
    Bytes block = FrameBlock(content, 0);
    block.insert(block.end(), stray, 0xAA);
    SetPayloadSize(block, uint32_t(block.size() - HeaderSize));
    TMemoryFile file(block);
    TCompressedBlockReader reader(file, CountingKind);
    EXPECT_EQ(ReadAll(reader, content.size()), content) << stray << " stray bytes";
    EXPECT_EQ(NamedDamage([&] { ReadAll(reader, 1); }),
              "chunk 2 (file offset 8209) is cut short: a chunk is its CRC and at least one "
              "data byte");
  }
  // Five bytes are the least that make a chunk: its CRC and one data byte.
  const Bytes longer = Concat(content, Bytes{'x'});
  TMemoryFile file(FrameBlock(longer, 0));
  TCompressedBlockReader reader(file, CountingKind);
  EXPECT_EQ(ReadAll(reader, longer.size()), longer);
}

TEST(CompressedBlockReader, OneReadAcrossTwoChunksLoadsExactlyTwo) {
  const Bytes content = TextContent(12000);
  TMemoryFile file(FrameBlock(content, 0));
  TCompressedBlockReader reader(file, CountingKind);
  EXPECT_EQ(ReadAll(reader, 5000), Bytes(content.begin(), content.begin() + 5000));
  EXPECT_EQ(file.GetPosition(), HeaderSize + 2 * ChunkSize) << "the third chunk stays unread";
}

TEST(CompressedBlockReader, DamagedThirdChunkFailsOnlyAtItsFirstByte) {
  const Bytes content = TextContent(3 * 4096 + 100);
  Bytes block = FrameBlock(content, 0);
  DamageChunk(block, 2);
  TMemoryFile file(block);
  TCompressedBlockReader reader(file, CountingKind);
  EXPECT_EQ(ReadAll(reader, 8192), Bytes(content.begin(), content.begin() + 8192));
  ExpectRaises<ECompressDataError>([&] { ReadAll(reader, 1); }, BlockCorrupted);
}

// One read that spans several chunks: the chunks before a damaged one are
// delivered, the damaged chunk's bytes never reach the caller's buffer, not
// even when the caller goes on reading after the error. Chunk k holds only
// the byte 'A' + k, so any byte of the damaged chunk shows where it lands.
TEST(CompressedBlockReader, DamagedChunkInALongReadIsRefusedAndNotHandedOut) {
  Bytes content;
  for (uint8_t fill = 'A'; fill <= 'D'; ++fill) content.resize(content.size() + 4096, fill);
  content.resize(3 * 4096 + 100);
  for (size_t damaged : {size_t(0), size_t(1), size_t(3)}) {
    SCOPED_TRACE(testing::Message() << "chunk " << damaged << " damaged");
    Bytes block = FrameBlock(content, 0);
    DamageChunk(block, damaged);
    TMemoryFile file(block);
    TCompressedBlockReader reader(file, CountingKind);
    Bytes out(content.size(), 0xCC);
    ExpectRaises<ECompressDataError>([&] { reader.ReadExact(out.data(), int32_t(out.size())); },
                                     BlockCorrupted);
    const size_t start = damaged * 4096;
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + start, content.begin()));
    EXPECT_EQ(Bytes(out.begin() + start, out.end()), Bytes(out.size() - start, 0xCC));

    const uint8_t fill = uint8_t('A' + damaged);
    const auto fromDamagedChunk = [fill](uint8_t byte) { return byte == fill || byte == (fill ^ 0x40); };
    for (int32_t count : {1, 4096, 4096, 4096}) {
      Bytes more(size_t(count), 0xCC);
      try {
        reader.ReadExact(more.data(), count);
      } catch (const ECompressDataError&) {
        // Refusing again is as good as handing out other chunks' bytes.
      }
      EXPECT_EQ(std::count_if(more.begin(), more.end(), fromDamagedChunk), 0)
          << "a read of " << count << " after the error";
    }
  }
}

TEST(CompressedBlockReader, DestructionLeavesTheFileAfterTheBlockUnreadChunksUnchecked) {
  const Bytes first = TextContent(9000, 3);
  const Bytes second = TextContent(700, 4);
  Bytes firstBlock = FrameBlock(first, 0);
  DamageChunk(firstBlock, 2);  // never loaded, so never checked
  TMemoryFile file(Concat(firstBlock, FrameBlock(second, 0)));
  {
    TCompressedBlockReader reader(file, CountingKind);
    EXPECT_EQ(ReadAll(reader, 10), Bytes(first.begin(), first.begin() + 10));
  }
  EXPECT_EQ(file.GetPosition(), firstBlock.size());
  TCompressedBlockReader reader(file, CountingKind);
  EXPECT_EQ(ReadAll(reader, second.size()), second);
}

TEST(CompressedBlockReader, DestructionAfterAFailedReadStillPositionsAfterTheBlock) {
  Bytes block = FrameBlock(TextContent(9000), 0);
  DamageChunk(block, 1);
  TMemoryFile file(Concat(block, Bytes{1, 2, 3}));
  {
    TCompressedBlockReader reader(file, CountingKind);
    EXPECT_THROW(ReadAll(reader, 5000), ECompressDataError);
  }
  EXPECT_EQ(file.GetPosition(), block.size());
}

// A file whose Seek fails: the reader's destructor runs during unwinding
// and must not raise a second exception.
class TUnseekableFile final : public TMemoryFile {
public:
  using TMemoryFile::TMemoryFile;
  void Seek(uint64_t) override { throw EFileError(Text("no seeking here"), 1); }
};

TEST(CompressedBlockReader, FailingSeekInTheDestructorIsSwallowed) {
  TUnseekableFile file(FrameBlock(TextContent(100), 0));
  EXPECT_NO_THROW({ TCompressedBlockReader reader(file, CountingKind); });
  TUnseekableFile unwound(FrameBlock(TextContent(100), 0));
  ExpectRaises<ECompressDataError>(
      [&] {
        TCompressedBlockReader reader(unwound, CountingKind);
        throw ECompressDataError(Text("first"));
      },
      "first");
}

// The same content read in different piece sizes gives the same bytes,
// for a stored and for a compressed block.
class CompressedBlockPieces : public testing::TestWithParam<std::tuple<bool, int32_t>> {};

TEST_P(CompressedBlockPieces, GiveTheSameBytesAsTheContent) {
  const auto [compress, pieceSize] = GetParam();
  const Bytes content = TextContent(3 * 4096 + 333);
  TMemoryFile file(MakeBlock(content, compress, TLzmaSettings{}));
  TCompressedBlockReader reader(file, TLZMADecompressor::Create);
  Bytes out;
  while (out.size() < content.size()) {
    const size_t piece = std::min(size_t(pieceSize), content.size() - out.size());
    Bytes part(piece);
    reader.ReadExact(part.data(), int32_t(piece));
    out.insert(out.end(), part.begin(), part.end());
  }
  EXPECT_EQ(out, content);
}

INSTANTIATE_TEST_SUITE_P(Sizes, CompressedBlockPieces,
                         testing::Combine(testing::Bool(),
                                          testing::Values(1, 5, 4095, 4096, 4097, 100000)));
