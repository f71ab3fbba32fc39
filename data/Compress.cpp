// The compressed block reader: header checks, lazily loaded CRC-checked
// chunks and the positioning after the block, each damage of the framing
// named where it is found, and its text. Owns the decompressor it makes
// for a compressed block. Raises EBlockDamaged.

#include "data/Compress.h"

#include <string.h>

#include "support/Crc32.h"

namespace {

[[noreturn]] void RaiseDamaged(BlockDamage kind, uint32_t value = 0) {
  throw EBlockDamaged(kind, value);
}

}  // namespace

EBlockDamaged::EBlockDamaged(BlockDamage kind, uint32_t value)
    : ECompressDataError("Compressed block is corrupted"), Kind(kind), Value(value) {}

Text BlockDamageText(const EBlockDamaged& damage, uint64_t blockOffset) {
  switch (damage.Kind) {
    case BlockDamage::HeaderCut:
      return "the file ends inside the 9-byte block header";
    case BlockDamage::HeaderCrc:
      return "the block header's CRC is wrong";
    case BlockDamage::PayloadPastEnd:
      return Text("PayloadSize ") + Text::FromUnsigned(damage.Value) +
             Text(" runs past the end of the file");
    case BlockDamage::ContentShort:
      return "the stored content ends before the bytes asked for";
    case BlockDamage::ChunkCrc:
    case BlockDamage::ChunkCut:
      break;
  }
  const Text chunk = Text("chunk ") +
                     Text::FromUnsigned(damage.Value / (BlockChunkCrcSize + BlockChunkDataSize)) +
                     Text(" (file offset ") +
                     Text::FromUnsigned64(blockOffset + BlockHeaderSize + damage.Value) + Text(")");
  if (damage.Kind == BlockDamage::ChunkCrc) return Text("the CRC of ") + chunk + Text(" is wrong");
  return chunk + Text(" is cut short: a chunk is its CRC and at least one data byte");
}

TCustomDecompressor::~TCustomDecompressor() = default;

TCompressedBlockReader::TCompressedBlockReader(TCustomFile& file, TDecompressorKind kind)
    : File(file) {
  uint8_t header[BlockHeaderSize];
  if (File.Read(header, sizeof header) != sizeof header) RaiseDamaged(BlockDamage::HeaderCut);
  if (ComputeCrc32(header + BlockPayloadSizeOffset, BlockHeaderSize - BlockPayloadSizeOffset) !=
      ReadLE32(header))
    RaiseDamaged(BlockDamage::HeaderCrc);

  PayloadSize = ReadLE32(header + BlockPayloadSizeOffset);
  Compressed = header[BlockIsCompressedOffset] != 0;
  // 64-bit sum: a payload near 4 GiB must not wrap past the file's end.
  if (File.GetPosition() + PayloadSize > File.GetSize())
    RaiseDamaged(BlockDamage::PayloadPastEnd, PayloadSize);

  if (Compressed && kind) Decompressor = kind(*this);
  PayloadBytesLeft = PayloadSize;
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
  if (ReadPayload(buffer, count) != (count > 0 ? count : 0))
    RaiseDamaged(BlockDamage::ContentShort);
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
  const uint32_t before = PayloadSize - PayloadBytesLeft;
  // A chunk is its CRC and at least one data byte.
  if (PayloadBytesLeft < BlockChunkCrcSize + 1) RaiseDamaged(BlockDamage::ChunkCut, before);
  uint8_t crcBytes[BlockChunkCrcSize];
  File.ReadFully(crcBytes, sizeof crcBytes);
  PayloadBytesLeft -= BlockChunkCrcSize;

  const uint32_t size = PayloadBytesLeft < BlockChunkDataSize ? PayloadBytesLeft : BlockChunkDataSize;
  File.ReadFully(ChunkBuffer, size);
  PayloadBytesLeft -= size;
  // Damaged bytes are never handed out, not even to a caller that goes on
  // reading after the error.
  if (ComputeCrc32(ChunkBuffer, size) != ReadLE32(crcBytes))
    RaiseDamaged(BlockDamage::ChunkCrc, before);
  ChunkPos = 0;
  ChunkAvail = size;
}

TBlockFraming TCompressedBlockReader::CheckChunks() {
  TBlockFraming framing;
  framing.PayloadSize = PayloadSize;
  framing.Compressed = Compressed;
  for (; PayloadBytesLeft >= BlockChunkCrcSize + 1; ++framing.Chunks) LoadChunk();
  framing.StrayBytes = PayloadBytesLeft;
  return framing;
}

TBlockFraming CheckBlockChunks(TCustomFile& file) {
  TCompressedBlockReader reader(file, nullptr);
  return reader.CheckChunks();
}
