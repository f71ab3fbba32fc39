// The compressed block reader: header checks, lazily loaded CRC-checked
// chunks and the positioning after the block. Owns the decompressor it
// makes for a compressed block. Raises ECompressDataError.

#include "data/Compress.h"

#include <string.h>

#include "support/Crc32.h"

namespace {

constexpr uint32_t ChunkDataSize = 4096;
constexpr uint32_t ChunkCrcSize = 4;

[[noreturn]] void RaiseBlockCorrupted() {
  throw ECompressDataError("Compressed block is corrupted");
}

}  // namespace

TCustomDecompressor::~TCustomDecompressor() = default;

TCompressedBlockReader::TCompressedBlockReader(TCustomFile& file, TDecompressorKind kind)
    : File(file) {
  uint8_t crcBytes[4];
  if (File.Read(crcBytes, sizeof crcBytes) != sizeof crcBytes) RaiseBlockCorrupted();
  uint8_t header[5];
  if (File.Read(header, sizeof header) != sizeof header) RaiseBlockCorrupted();
  if (ComputeCrc32(header, sizeof header) != ReadLE32(crcBytes)) RaiseBlockCorrupted();

  const uint32_t payloadSize = ReadLE32(header);
  const bool isCompressed = header[4] != 0;
  // 64-bit sum: a payload near 4 GiB must not wrap past the file's end.
  if (File.GetPosition() + payloadSize > File.GetSize()) RaiseBlockCorrupted();

  if (isCompressed) Decompressor = kind(*this);
  PayloadBytesLeft = payloadSize;
  HeaderAccepted = true;
}

TCompressedBlockReader::~TCompressedBlockReader() {
  Decompressor.reset();
  if (!HeaderAccepted) return;
  // Runs during unwinding too, where a second exception would end the
  // process; a file that cannot seek here has already failed its reader.
  try {
    File.Seek(File.GetPosition() + PayloadBytesLeft);
  } catch (...) {
  }
}

void TCompressedBlockReader::ReadExact(void* buffer, int32_t count) {
  if (Decompressor) {
    Decompressor->Decompress(buffer, count);
    return;
  }
  if (ReadPayload(buffer, count) != (count > 0 ? count : 0)) RaiseBlockCorrupted();
}

int32_t TCompressedBlockReader::ReadPayload(void* buffer, int32_t count) {
  uint8_t* out = static_cast<uint8_t*>(buffer);
  int32_t total = 0;
  while (count > 0) {
    if (ChunkAvail == 0) {
      if (PayloadBytesLeft == 0) break;
      LoadChunk();
    }
    const uint32_t piece = uint32_t(count) < ChunkAvail ? uint32_t(count) : ChunkAvail;
    memcpy(out, ChunkBuffer + ChunkPos, piece);
    ChunkPos += piece;
    ChunkAvail -= piece;
    out += piece;
    total += int32_t(piece);
    count -= int32_t(piece);
  }
  return total;
}

void TCompressedBlockReader::LoadChunk() {
  // A chunk is its CRC and at least one data byte.
  if (PayloadBytesLeft < ChunkCrcSize + 1) RaiseBlockCorrupted();
  uint8_t crcBytes[ChunkCrcSize];
  File.ReadFully(crcBytes, sizeof crcBytes);
  PayloadBytesLeft -= ChunkCrcSize;

  const uint32_t size = PayloadBytesLeft < ChunkDataSize ? PayloadBytesLeft : ChunkDataSize;
  File.ReadFully(ChunkBuffer, size);
  PayloadBytesLeft -= size;
  // Damaged bytes are never handed out, not even to a caller that goes on
  // reading after the error.
  if (ComputeCrc32(ChunkBuffer, int32_t(size)) != ReadLE32(crcBytes)) RaiseBlockCorrupted();
  ChunkPos = 0;
  ChunkAvail = size;
}
