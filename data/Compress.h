// Compressed blocks: TCompressedBlockReader reads one block (header, then
// chunks of at most 4096 bytes, each with its CRC-32) from a file, and hands
// its content out directly or through a decompressor; it names each damage
// of the framing where it finds it. Owns its decompressor and its chunk
// buffer; borrows the file. Raises EBlockDamaged.
#pragma once

#include <memory>

#include "support/Base.h"
#include "support/FileClass.h"

// The framing of a block, shared with data/BlockWriter: a 9-byte header
// (CRC-32 of the next five bytes, PayloadSize, IsCompressed), then the
// payload in chunks, each a CRC-32 and up to 4096 bytes of the data stream.
constexpr uint32_t BlockHeaderSize = 9;
constexpr uint32_t BlockPayloadSizeOffset = 4;  // the header's CRC covers from here on
constexpr uint32_t BlockIsCompressedOffset = 8;
constexpr uint32_t BlockChunkCrcSize = 4;
constexpr uint32_t BlockChunkDataSize = 4096;

class ECompressError : public Exception {
public:
  using Exception::Exception;
};
// The kinds of damage of a block's framing, in the order the reader meets
// them; BlockDamageText says each in words.
enum class BlockDamage : uint8_t {
  HeaderCut,       // the file ends inside the 9-byte header
  HeaderCrc,       // the header's CRC does not match its five bytes
  PayloadPastEnd,  // Value: PayloadSize, which runs past the end of the file
  ChunkCrc,        // Value: payload bytes before the chunk whose CRC is wrong
  ChunkCut,        // Value: payload bytes before the 1 to 4 left, too few for a chunk
  ContentShort,    // a stored block's content ends before the bytes asked for
};

// The stored or compressed data is damaged or too short.
class ECompressDataError : public ECompressError {
public:
  using ECompressError::ECompressError;
};

// Damaged framing. The message is the one text "Compressed block is
// corrupted" (the loader shows its corrupted box for any damage); the
// fields tell the damage apart for BlockDamageText.
class EBlockDamaged : public ECompressDataError {
public:
  EBlockDamaged(BlockDamage kind, uint32_t value);
  BlockDamage Kind;
  uint32_t Value;  // as the kind says; 0 where it says nothing
};

// The damage in words, as kesh reports it: "the block header's CRC is
// wrong", "the CRC of chunk 1 (file offset 4123) is wrong", ...; the file
// offsets are counted from `blockOffset`, where the block's header starts.
Text BlockDamageText(const EBlockDamaged& damage, uint64_t blockOffset);

// A decompressor, or a writer of data/BlockWriter, failed for a reason
// other than the data.
class ECompressInternalError : public ECompressError {
public:
  using ECompressError::ECompressError;
};

// Pulls up to `count` bytes of compressed input into `buffer`; returns the
// bytes delivered, fewer only at the end of the data stream.
class TInputSource {
public:
  virtual int32_t ReadPayload(void* buffer, int32_t count) = 0;

protected:
  ~TInputSource() = default;
};

class TCustomDecompressor {
public:
  explicit TCustomDecompressor(TInputSource& input) : Input(input) {}
  virtual ~TCustomDecompressor();
  TCustomDecompressor(const TCustomDecompressor&) = delete;
  TCustomDecompressor& operator=(const TCustomDecompressor&) = delete;

  // Writes exactly `count` bytes of output, continuing the current stream.
  virtual void Decompress(void* buffer, int32_t count) = 0;
  // Forgets the current stream; the next Decompress begins a new one.
  virtual void ResetStream() = 0;

protected:
  TInputSource& Input;  // the InputCallback, fixed at construction
};

// The decompressor kind: a factory the reader calls for compressed blocks.
using TDecompressorKind = std::unique_ptr<TCustomDecompressor> (*)(TInputSource& input);

// A block whose every chunk passed its CRC, as CheckBlockChunks found it.
struct TBlockFraming {
  uint32_t PayloadSize = 0;
  bool Compressed = false;  // IsCompressed
  uint32_t Chunks = 0;
  uint32_t StrayBytes = 0;  // after the last chunk, fewer than 5
};

class TCompressedBlockReader final : private TInputSource {
public:
  // Reads and checks the header at the file's position; raises
  // EBlockDamaged on a bad header. A null kind reads a compressed block's
  // payload as stored.
  TCompressedBlockReader(TCustomFile& file, TDecompressorKind kind);
  // Leaves the file directly after the block when the header was accepted.
  ~TCompressedBlockReader();
  TCompressedBlockReader(const TCompressedBlockReader&) = delete;
  TCompressedBlockReader& operator=(const TCompressedBlockReader&) = delete;

  // Delivers exactly `count` bytes of the block's content.
  void ReadExact(void* buffer, int32_t count);

  // Reads and checks every chunk of the payload without decoding it, from
  // the first unread one on; raises EBlockDamaged for the first bad one.
  TBlockFraming CheckChunks();

private:
  int32_t ReadPayload(void* buffer, int32_t count) override;
  void LoadChunk();

  std::unique_ptr<TCustomDecompressor> Decompressor;  // only for compressed blocks
  TCustomFile& File;  // borrowed; positioned at the next chunk
  uint32_t PayloadSize = 0;       // the header's PayloadSize
  bool Compressed = false;        // the header's IsCompressed
  uint32_t PayloadBytesLeft = 0;  // payload bytes not yet read from File
  bool HeaderAccepted = false;    // the header passed every check
  uint32_t ChunkPos = 0;          // next unread byte in ChunkBuffer
  uint32_t ChunkAvail = 0;        // ChunkPos + ChunkAvail <= BlockChunkDataSize
  uint8_t ChunkBuffer[BlockChunkDataSize];
};

// The block at the file's position with every chunk's CRC checked and
// nothing decoded: what kesh checks beyond the loader, which reads only the
// chunks its decoding asks for. Leaves the file after the block; raises
// EBlockDamaged.
TBlockFraming CheckBlockChunks(TCustomFile& file);
