// Helpers shared by the block reader, LZMA and setup record tests: block
// surgery (damage, reseal), deterministic contents and an input source
// that records what the decompressor asks of it.
#pragma once

#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "data/Compress.h"
#include "support/Crc32.h"
#include "data/BlockWriter.h"

namespace blockfixture {

constexpr size_t HeaderSize = BlockHeaderSize;
constexpr size_t ChunkSize = BlockChunkCrcSize + BlockChunkDataSize;

// Offset in a block of data byte `index` of its data stream.
inline size_t DataOffset(size_t index) {
  return HeaderSize + (index / 4096) * ChunkSize + 4 + index % 4096;
}

// Makes the header CRC right again after PayloadSize or IsCompressed changed.
inline void ResealHeader(Bytes& block) {
  WriteLE32(&block[0], ComputeCrc32(block.data() + 4, 5));
}

inline void SetPayloadSize(Bytes& block, uint32_t size) {
  WriteLE32(&block[4], size);
  ResealHeader(block);
}

// Flips one data byte of chunk `chunk`, leaving its CRC stale.
inline void DamageChunk(Bytes& block, size_t chunk) {
  block[DataOffset(chunk * 4096 + 1)] ^= 0x40;
}

// Compressible, varied content: words of a small vocabulary in an order
// that a linear generator picks.
inline Bytes TextContent(size_t size, uint32_t seed = 1) {
  static const char* const Words[] = {"setup ", "loader ", "chunk ", "block ", "\x00\x01", "lzma ",
                                      "crc ",   "\xE8\x10\x00\x00\x00", "file ", "\n"};
  static const size_t Lengths[] = {6, 7, 6, 6, 2, 5, 4, 5, 5, 1};
  Bytes out;
  out.reserve(size + 8);
  while (out.size() < size) {
    seed = seed * 1103515245u + 12345u;
    const size_t word = (seed >> 16) % 10;
    out.insert(out.end(), Words[word], Words[word] + Lengths[word]);
  }
  out.resize(size);
  return out;
}

// Incompressible content, so that its LZMA stream is about as long.
inline Bytes NoiseContent(size_t size, uint32_t seed = 7) {
  Bytes out(size);
  for (uint8_t& byte : out) {
    seed = seed * 1664525u + 1013904223u;
    byte = uint8_t(seed >> 24);
  }
  return out;
}

inline Bytes Concat(Bytes first, const Bytes& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

inline std::string MessageOf(const Exception& error) {
  return std::string(error.Message().Data(), error.Message().Length());
}

// Expects `action` to raise exactly class E with exactly `text`.
template <typename E, typename Action>
void ExpectRaises(Action action, const std::string& text) {
  try {
    action();
    ADD_FAILURE() << "nothing raised; expected \"" << text << "\"";
  } catch (const E& error) {
    EXPECT_EQ(MessageOf(error), text);
  }
}

inline const char BlockCorrupted[] = "Compressed block is corrupted";

inline std::string LzmaCorrupted(int code) {
  return "lzma: Compressed data is corrupted (" + std::to_string(code) + ")";
}

// An input source over fixed bytes that records every request.
class TRecordingSource : public TInputSource {
public:
  explicit TRecordingSource(Bytes bytes) : Bytes_(std::move(bytes)) {}
  int32_t ReadPayload(void* buffer, int32_t count) override {
    Requests.push_back(count);
    const size_t left = Bytes_.size() - Position;
    const size_t piece = count > 0 ? std::min(size_t(count), left) : 0;
    if (piece) memcpy(buffer, Bytes_.data() + Position, piece);
    Position += piece;
    return int32_t(piece);
  }
  std::vector<int32_t> Requests;  // every count asked for, in order
  size_t Position = 0;            // bytes delivered so far

private:
  Bytes Bytes_;
};

}  // namespace blockfixture
