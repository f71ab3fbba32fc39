// Shared by the fuzz targets: turns fuzzer bytes into an installer-data
// file, either taken as they are (to reach the header and chunk checks) or
// framed into a block with right CRCs (to reach what lies behind them), and
// makes the CRCs of a block inside a file fit its bytes.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "support/Base.h"
#include "support/Crc32.h"

namespace fuzzblocks {

// A block around `data`: header with its CRC, chunks of 4096 bytes each
// behind its CRC-32.
inline std::vector<uint8_t> Frame(const uint8_t* data, size_t size, uint8_t isCompressed) {
  std::vector<uint8_t> payload;
  for (size_t at = 0; at < size; at += 4096) {
    const size_t piece = size - at < 4096 ? size - at : 4096;
    AppendLE32(payload, ComputeCrc32(data + at, piece));
    payload.insert(payload.end(), data + at, data + at + piece);
  }
  uint8_t header[5];
  WriteLE32(header, uint32_t(payload.size()));
  header[4] = isCompressed;
  std::vector<uint8_t> block;
  AppendLE32(block, ComputeCrc32(header, 5));
  block.insert(block.end(), header, header + 5);
  block.insert(block.end(), payload.begin(), payload.end());
  return block;
}

// The first byte chooses: bit 0 frames the rest (bit 1 then marks it
// compressed), bits 2 to 7 pick the sizes the reads are made in.
struct TFuzzFile {
  std::vector<uint8_t> Bytes;
  uint8_t Schedule = 0;
  bool Framed = false;  // Bytes are exactly one block whose header passes
};

inline TFuzzFile MakeFile(const uint8_t* data, size_t size) {
  TFuzzFile file;
  if (size == 0) return file;
  const uint8_t control = data[0];
  file.Schedule = control >> 2;
  file.Framed = (control & 1) != 0;
  if (file.Framed)
    file.Bytes = Frame(data + 1, size - 1, (control & 2) ? 1 : 0);
  else
    file.Bytes.assign(data + 1, data + size);
  return file;
}

// Read sizes that cross chunk and input-buffer boundaries in different ways.
constexpr int32_t MaxPieceSize = 200000;
inline int32_t PieceSize(uint8_t schedule, uint32_t step) {
  static const int32_t Sizes[] = {1, 3, 4095, 4096, 4097, 65536, 65537, MaxPieceSize};
  return Sizes[(schedule + step * (schedule | 1)) % 8];
}

// Rewrites in place the CRCs of the block at `offset` as the reader will
// find them: the header's, then each chunk's over the bytes that follow it,
// as far as the payload and the file go. The payload size, the compressed
// flag and every data byte stay as they are.
inline void RepairBlock(std::vector<uint8_t>& file, uint64_t offset) {
  if (offset + 9 > file.size()) return;
  uint8_t* const block = file.data() + offset;
  WriteLE32(block, ComputeCrc32(block + 4, 5));
  uint64_t left = ReadLE32(block + 4);
  uint64_t at = offset + 9;
  if (left > file.size() - at) left = file.size() - at;
  while (left >= 5) {
    const uint64_t piece = left - 4 < 4096 ? left - 4 : 4096;
    WriteLE32(file.data() + at, ComputeCrc32(file.data() + at + 4, piece));
    at += 4 + piece;
    left -= 4 + piece;
  }
}

}  // namespace fuzzblocks
