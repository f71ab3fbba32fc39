// The LZMA adaptor: the stream header checks and their codes, exact output
// counts, the 64 KiB input pulls, and the reuse across ResetStream.

#include <gtest/gtest.h>

#include <functional>

#include "BlockFixture.h"
#include "data/LZMA.h"
#include "support/MemoryFile.h"

using namespace blockfixture;

namespace {

// A stream of `content` with small settings; the header can be rewritten.
Bytes StreamOf(const Bytes& content, uint32_t dictionary = 65536) {
  TLzmaSettings settings;
  settings.DictionarySize = dictionary;
  return EncodeLzmaStream(content.data(), content.size(), settings);
}

Bytes WithHeader(Bytes stream, uint8_t properties, uint32_t dictionary) {
  stream[0] = properties;
  WriteLE32(&stream[1], dictionary);
  return stream;
}

Bytes Decode(const Bytes& stream, size_t size) {
  TRecordingSource source(stream);
  TLZMADecompressor decompressor(source);
  Bytes out(size);
  decompressor.Decompress(out.data(), int32_t(size));
  return out;
}

}  // namespace

struct StreamCase {
  const char* Name;
  std::function<Bytes()> Stream;
  int Code;  // 0: accepted, and the content decodes
  // The bytes asked for, when not one (or, for code 0, the content's).
  size_t Wanted = 0;
  // Read as a compressed block through the block reader instead.
  bool InBlock = false;
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.Name; }

class LzmaStream : public testing::TestWithParam<StreamCase> {};

const Bytes HeaderContent = TextContent(3000);
const Bytes NoiseContent20K = NoiseContent(20000);

// The header's fields are checked in order, and the stream's own faults
// follow with the codes of their kinds.
TEST_P(LzmaStream, FaultsHaveTheirCodes) {
  const StreamCase& c = GetParam();
  const Bytes stream = c.Stream();
  if (c.Code == 0) {
    EXPECT_EQ(Decode(stream, HeaderContent.size()), HeaderContent);
    return;
  }
  if (c.InBlock) {
    TMemoryFile file(FrameBlock(stream, 1));
    TCompressedBlockReader reader(file, TLZMADecompressor::Create);
    uint8_t byte;
    ExpectRaises<ECompressDataError>([&] { reader.ReadExact(&byte, 1); }, LzmaCorrupted(c.Code));
    return;
  }
  ExpectRaises<ECompressDataError>([&] { Decode(stream, c.Wanted ? c.Wanted : 1); },
                                   LzmaCorrupted(c.Code));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LzmaStream,
    testing::Values(
        StreamCase{"EmptyStream", [] { return Bytes{}; }, 1},
        StreamCase{"OnlyThreeBytes", [] { return Bytes{0x5D, 0, 0}; }, 2},
        StreamCase{"OnlyThreeBytesInABlock", [] { return Bytes{0x5D, 0, 0}; }, 2, 0, true},
        StreamCase{"FourBytes", [] { return Bytes{0x5D, 0, 0, 1}; }, 2},
        StreamCase{"DictionaryZero", [] { return WithHeader(StreamOf(HeaderContent), 0x5D, 0); }, 0},
        StreamCase{"Dictionary32MiB",
                   [] { return WithHeader(StreamOf(HeaderContent), 0x5D, 33554432); }, 0},
        StreamCase{"DictionaryOneAbove32MiB",
                   [] { return WithHeader(StreamOf(HeaderContent), 0x5D, 33554433); }, 7},
        StreamCase{"DictionaryTopBitSet",
                   [] { return WithHeader(StreamOf(HeaderContent), 0x5D, 0x80001000u); }, 7},
        StreamCase{"Properties225", [] { return WithHeader(StreamOf(HeaderContent), 225, 65536); }, 3},
        StreamCase{"Properties255", [] { return WithHeader(StreamOf(HeaderContent), 255, 65536); }, 3},
        StreamCase{"DictionaryBeforeProperties",
                   [] { return WithHeader(StreamOf(HeaderContent), 225, 33554433); }, 7},
        // liblzma takes lc + lp up to 4 only: lc 4, lp 1 and the largest
        // byte, 224 (lc 8, lp 4, pb 4), cannot be decoded by it.
        StreamCase{"LcPlusLpAboveFour", [] { return WithHeader(StreamOf(HeaderContent), 13, 65536); }, 4},
        StreamCase{"Properties224", [] { return WithHeader(StreamOf(HeaderContent), 224, 65536); }, 4},
        StreamCase{"RangeCoderStartNotZero",
                   [] {
                     Bytes stream = StreamOf(HeaderContent);
                     stream[5] = 0x80;
                     return stream;
                   },
                   5},
        // One byte more than the stream holds: its end mark comes first.
        StreamCase{"EndMarkBeforeTheCount", [] { return StreamOf(HeaderContent); }, 6,
                   HeaderContent.size() + 1},
        StreamCase{"DataRunningOut",
                   [] {
                     Bytes stream = StreamOf(NoiseContent20K);
                     stream.resize(stream.size() / 2);
                     return stream;
                   },
                   5, NoiseContent20K.size()}),
    [](const testing::TestParamInfo<StreamCase>& info) { return info.param.Name; });

TEST(LzmaDecompressor, CountZeroStillStartsTheStream) {
  {
    TRecordingSource source(Bytes{});
    TLZMADecompressor decompressor(source);
    ExpectRaises<ECompressDataError>([&] { decompressor.Decompress(nullptr, 0); },
                                     LzmaCorrupted(1));
  }
  {
    // The decoder is prepared too: its refusal of lc 4 + lp 1 shows.
    TRecordingSource source(WithHeader(StreamOf(HeaderContent), 13, 65536));
    TLZMADecompressor decompressor(source);
    ExpectRaises<ECompressDataError>([&] { decompressor.Decompress(nullptr, 0); },
                                     LzmaCorrupted(4));
  }
  TRecordingSource source(StreamOf(HeaderContent));
  TLZMADecompressor decompressor(source);
  decompressor.Decompress(nullptr, 0);
  EXPECT_EQ(source.Requests, (std::vector<int32_t>{1, 4})) << "only the header was read";
  Bytes out(HeaderContent.size());
  decompressor.Decompress(out.data(), int32_t(out.size()));
  EXPECT_EQ(out, HeaderContent);
}

TEST(LzmaDecompressor, PiecesContinueTheStream) {
  const Bytes content = TextContent(300);
  TRecordingSource source(StreamOf(content));
  TLZMADecompressor decompressor(source);
  Bytes out(300);
  decompressor.Decompress(out.data(), 100);
  decompressor.Decompress(out.data() + 100, 200);
  EXPECT_EQ(out, content);
}

TEST(LzmaDecompressor, PullsSixtyFourKiBAndStopsAskingAfterTheEnd) {
  const Bytes content = NoiseContent(150000);
  Bytes stream = StreamOf(content, 1 << 18);
  TRecordingSource source(stream);
  TLZMADecompressor decompressor(source);
  Bytes out(content.size());
  decompressor.Decompress(out.data(), int32_t(out.size()));
  EXPECT_EQ(out, content);
  ASSERT_GE(source.Requests.size(), 4u);
  EXPECT_EQ(source.Requests[0], 1);
  EXPECT_EQ(source.Requests[1], 4);
  for (size_t i = 2; i < source.Requests.size(); ++i) EXPECT_EQ(source.Requests[i], 65536);
}

TEST(LzmaDecompressor, ExhaustedInputIsNotAskedAgainUntilReset) {
  // A stream cut short: the source runs dry while output is still wanted.
  const Bytes content = NoiseContent(5000);
  Bytes stream = StreamOf(content);
  stream.resize(stream.size() - 100);
  TRecordingSource source(stream);
  TLZMADecompressor decompressor(source);
  Bytes out(content.size());
  EXPECT_THROW(decompressor.Decompress(out.data(), int32_t(out.size())), ECompressDataError);
  ASSERT_EQ(source.Requests.back(), 65536);
  const size_t asked = source.Requests.size();
  ExpectRaises<ECompressDataError>([&] { decompressor.Decompress(out.data(), 1); },
                                   LzmaCorrupted(5));
  EXPECT_EQ(source.Requests.size(), asked);
  decompressor.ResetStream();
  EXPECT_THROW(decompressor.Decompress(out.data(), 0), ECompressDataError);
  EXPECT_GT(source.Requests.size(), asked) << "a new stream asks for its header";
}

TEST(LzmaDecompressor, ResetStreamDropsPulledInputAndStartsAfresh) {
  // The first pull takes 65,536 bytes: the first stream padded to exactly
  // that, so the second stream's header is what the source gives next.
  const Bytes first = TextContent(4000, 11);
  const Bytes second = TextContent(6000, 12);
  const Bytes third = TextContent(5000, 13);
  Bytes firstStream = StreamOf(first);
  firstStream.resize(65536 + 5, 0xEE);  // its header, then one pull's worth
  Bytes secondStream = StreamOf(second);
  secondStream.resize(65536 + 5, 0xEE);
  TRecordingSource source(Concat(Concat(firstStream, secondStream), StreamOf(third, 1 << 20)));
  TLZMADecompressor decompressor(source);
  for (const Bytes* content : {&first, &second, &third}) {
    Bytes out(content->size());
    decompressor.Decompress(out.data(), int32_t(out.size()));
    EXPECT_EQ(out, *content);
    decompressor.ResetStream();
  }
}

TEST(LzmaDecompressor, LookAheadReachesADamagedChunkWithinSixtyFourKiB) {
  const Bytes content = NoiseContent(120000);
  const Bytes block = MakeBlock(content, true, TLzmaSettings{});
  for (size_t chunk : {size_t(10), size_t(15)}) {  // data offsets 40,960 and 61,440
    Bytes damaged = block;
    DamageChunk(damaged, chunk);
    TMemoryFile file(damaged);
    TCompressedBlockReader reader(file, TLZMADecompressor::Create);
    uint8_t byte;
    ExpectRaises<ECompressDataError>([&] { reader.ReadExact(&byte, 1); }, BlockCorrupted);
  }
  Bytes damaged = block;
  DamageChunk(damaged, 17);  // data offset 69,632: beyond the first pull
  TMemoryFile file(damaged);
  TCompressedBlockReader reader(file, TLZMADecompressor::Create);
  uint8_t byte;
  EXPECT_NO_THROW(reader.ReadExact(&byte, 1));
  EXPECT_EQ(byte, content[0]);
}

