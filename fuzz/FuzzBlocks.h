// Shared by the fuzz targets: turns fuzzer bytes into an installer-data
// file, either taken as they are (to reach the header and chunk checks) or
// framed into a block by data/BlockWriter (to reach what lies behind the
// CRCs), and makes the CRCs of a block inside a file fit its bytes.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "data/BlockWriter.h"
#include "data/Compress.h"
#include "support/Base.h"
#include "support/Crc32.h"

namespace fuzzblocks {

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
    file.Bytes = FrameBlock(Bytes(data + 1, data + size), (control & 2) ? 1 : 0);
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
  if (offset + BlockHeaderSize > file.size()) return;
  uint8_t* const block = file.data() + offset;
  WriteLE32(block, ComputeCrc32(block + BlockPayloadSizeOffset,
                                BlockHeaderSize - BlockPayloadSizeOffset));
  uint64_t left = ReadLE32(block + BlockPayloadSizeOffset);
  uint64_t at = offset + BlockHeaderSize;
  if (left > file.size() - at) left = file.size() - at;
  while (left > BlockChunkCrcSize) {
    const uint64_t piece = left - BlockChunkCrcSize < BlockChunkDataSize
                               ? left - BlockChunkCrcSize
                               : BlockChunkDataSize;
    WriteLE32(file.data() + at, ComputeCrc32(file.data() + at + BlockChunkCrcSize, piece));
    at += BlockChunkCrcSize + piece;
    left -= BlockChunkCrcSize + piece;
  }
}

}  // namespace fuzzblocks
