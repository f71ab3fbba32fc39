// The writers of data/ against their readers: LZMA stream headers, block
// framing, refused settings; and the memory file the tests read them from.

#include <gtest/gtest.h>

#include <lzma.h>

#include <algorithm>

#include "BlockFixture.h"
#include "data/LZMA.h"
#include "support/MemoryFile.h"

using namespace blockfixture;

namespace {

Bytes ReadBlock(const Bytes& block, size_t size) {
  TMemoryFile file(block);
  TCompressedBlockReader reader(file, TLZMADecompressor::Create);
  Bytes out(size);
  reader.ReadExact(out.data(), int32_t(size));
  return out;
}

}  // namespace

struct SettingsCase {
  TLzmaSettings Settings;
  uint8_t Properties;
};

class LzmaStreamHeader : public testing::TestWithParam<SettingsCase> {};

TEST_P(LzmaStreamHeader, CarriesTheSettingsAndDecodes) {
  const SettingsCase& c = GetParam();
  const Bytes content = TextContent(20000);
  const Bytes stream = EncodeLzmaStream(content.data(), content.size(), c.Settings);
  ASSERT_GT(stream.size(), 5u);
  EXPECT_EQ(stream[0], c.Properties);
  EXPECT_EQ(ReadLE32(stream.data() + 1), c.Settings.DictionarySize);
  EXPECT_EQ(ReadBlock(FrameBlock(stream, 1), content.size()), content);
}

INSTANTIATE_TEST_SUITE_P(Settings, LzmaStreamHeader,
                         testing::Values(SettingsCase{{3, 0, 2, 1u << 22}, 0x5D},
                                         SettingsCase{{0, 2, 0, 4096}, 18},
                                         SettingsCase{{4, 0, 4, 65536}, 184},
                                         SettingsCase{{1, 3, 1, 1u << 20}, 1 + 9 * 8},
                                         // The largest dictionary the reader takes.
                                         SettingsCase{{3, 0, 2, LzmaMaxDictionarySize}, 0x5D}));

TEST(LzmaStream, RefusedSettingsSayWhy) {
  const Bytes content = TextContent(100);
  for (TLzmaSettings settings : {TLzmaSettings{4, 1, 2, 65536}, TLzmaSettings{9, 0, 2, 65536},
                                TLzmaSettings{3, 0, 5, 65536}, TLzmaSettings{3, 0, 2, 33554433},
                                TLzmaSettings{3, 0, 2, 100}}) {
    try {
      EncodeLzmaStream(content.data(), content.size(), settings);
      ADD_FAILURE() << "accepted lc " << settings.Lc << " lp " << settings.Lp;
    } catch (const ECompressInternalError& error) {
      EXPECT_NE(MessageOf(error).find("lc=" + std::to_string(settings.Lc)), std::string::npos)
          << MessageOf(error);
    }
  }
}

TEST(LzmaDictionary, IsTheSmallestStandardSizeThatHoldsTheContent) {
  const struct {
    uint64_t Content;
    uint32_t Dictionary;
  } cases[] = {
      {0, 1u << 16},      // never below 64 KiB
      {65536, 1u << 16},  // exactly 2^16
      {65537, 3u << 15},  // then 1.5 * 2^16
      {98305, 1u << 17},
      {1500000, 3u << 19},  // a 1.5 MB program: 1.5 MiB
      {1u << 22, 1u << 22},
      {13755878, 1u << 24},  // shell32.dll behind the stand-in: 16 MiB
      {20000000, 3u << 23},  // a 20 MB program: 24 MiB
      {(3u << 23) + 1, 1u << 25},
      {1u << 25, 1u << 25},
      {(1u << 25) + 1, LzmaMaxDictionarySize},  // more than the reader takes: its limit
      {uint64_t(1) << 32, LzmaMaxDictionarySize},
  };
  for (const auto& c : cases) EXPECT_EQ(FittedDictionarySize(c.Content), c.Dictionary) << c.Content;
}

TEST(LzmaStream, EmptyContentIsAValidStream) {
  const Bytes stream = EncodeLzmaStream(nullptr, 0, TLzmaSettings{});
  TRecordingSource source(stream);
  TLZMADecompressor decompressor(source);
  EXPECT_NO_THROW(decompressor.Decompress(nullptr, 0));
  uint8_t byte;
  ExpectRaises<ECompressDataError>([&] { decompressor.Decompress(&byte, 1); }, LzmaCorrupted(6));
}

// The encoder gets the content in pieces of 1 MiB for the progress line:
// the stream is byte for byte the one liblzma makes of the whole content at
// once, it decodes to the content, and the progress climbs to its size.
TEST(LzmaStream, PiecesGiveTheOneShotStreamAndReportProgress) {
  const Bytes content = TextContent(1536 * 1024 + 12345);  // two pieces
  const TLzmaSettings settings{1, 2, 0, 1u << 20};
  std::vector<uint64_t> seen;
  const Bytes stream = EncodeLzmaStream(content.data(), content.size(), settings,
                                        [&seen](uint64_t done) { seen.push_back(done); });

  lzma_options_lzma options;
  ASSERT_FALSE(lzma_lzma_preset(&options, LZMA_PRESET_DEFAULT));
  options.lc = 1;
  options.lp = 2;
  options.pb = 0;
  options.dict_size = 1u << 20;
  const lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  Bytes whole(content.size() + content.size() / 8 + 4096);
  size_t used = 0;
  ASSERT_EQ(lzma_raw_buffer_encode(filters, nullptr, content.data(), content.size(), whole.data(),
                                   &used, whole.size()),
            LZMA_OK);
  whole.resize(used);
  ASSERT_GT(stream.size(), 5u);
  EXPECT_TRUE(Bytes(stream.begin() + 5, stream.end()) == whole) << "the pieces changed the stream";
  EXPECT_EQ(ReadBlock(FrameBlock(stream, 1), content.size()), content);

  ASSERT_GE(seen.size(), 2u) << "at least one report per piece";
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_EQ(seen.back(), content.size());
}

// Sizes around the chunk length: the framing has one CRC per 4096 bytes,
// the last chunk holding the rest, and reads back through the reader.
class BlockFraming : public testing::TestWithParam<size_t> {};

TEST_P(BlockFraming, CutsIntoChunksBehindTheirCrcs) {
  const size_t size = GetParam();
  const Bytes content = NoiseContent(size);
  const Bytes block = FrameBlock(content, 0);
  const size_t chunks = (size + 4095) / 4096;
  ASSERT_EQ(block.size(), HeaderSize + 4 * chunks + size);
  EXPECT_EQ(ReadLE32(block.data()), ComputeCrc32(block.data() + 4, 5));
  EXPECT_EQ(ReadLE32(block.data() + 4), uint32_t(4 * chunks + size));
  EXPECT_EQ(block[8], 0);
  for (size_t chunk = 0; chunk < chunks; ++chunk) {
    const size_t at = HeaderSize + chunk * ChunkSize;
    const size_t length = std::min<size_t>(4096, size - chunk * 4096);
    EXPECT_EQ(ReadLE32(block.data() + at), ComputeCrc32(block.data() + at + 4, length))
        << "chunk " << chunk;
  }
  EXPECT_EQ(ReadBlock(block, size), content);
  EXPECT_EQ(ReadBlock(MakeBlock(content, true, TLzmaSettings{}), size), content);
}

INSTANTIATE_TEST_SUITE_P(Sizes, BlockFraming,
                         testing::Values(0, 1, 4095, 4096, 4097, 8192, 10000));

TEST(MemoryFile, ReadsShortAtTheEndAndGrowsOnWrite) {
  TMemoryFile file(Bytes{1, 2, 3});
  uint8_t buffer[8];
  EXPECT_EQ(file.Read(buffer, 8), 3u);
  EXPECT_EQ(file.Read(buffer, 8), 0u);
  file.Seek(5);
  EXPECT_EQ(file.Read(buffer, 1), 0u);
  file.Write("xy", 2);
  EXPECT_EQ(file.Bytes(), (Bytes{1, 2, 3, 0, 0, 'x', 'y'}));
  EXPECT_EQ(file.GetPosition(), 7u);
}
