// Compressed blocks: TCompressedBlockReader reads one block (header, then
// chunks of at most 4096 bytes, each with its CRC-32) from a file, and hands
// its content out directly or through a decompressor. Owns its decompressor
// and its chunk buffer; borrows the file. Raises ECompressDataError.
#pragma once

#include <memory>

#include "support/Base.h"
#include "support/FileClass.h"

class ECompressError : public Exception {
public:
  using Exception::Exception;
};
// The stored or compressed data is damaged or too short.
class ECompressDataError : public ECompressError {
public:
  using ECompressError::ECompressError;
};
// A decompressor failed for a reason other than the data.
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

class TCompressedBlockReader final : private TInputSource {
public:
  // Reads and checks the header at the file's position; raises
  // ECompressDataError "Compressed block is corrupted" on a bad header.
  TCompressedBlockReader(TCustomFile& file, TDecompressorKind kind);
  // Leaves the file directly after the block when the header was accepted.
  ~TCompressedBlockReader();
  TCompressedBlockReader(const TCompressedBlockReader&) = delete;
  TCompressedBlockReader& operator=(const TCompressedBlockReader&) = delete;

  // Delivers exactly `count` bytes of the block's content.
  void ReadExact(void* buffer, int32_t count);

private:
  int32_t ReadPayload(void* buffer, int32_t count) override;
  void LoadChunk();

  std::unique_ptr<TCustomDecompressor> Decompressor;  // only for compressed blocks
  TCustomFile& File;  // borrowed; positioned at the next chunk
  uint32_t PayloadBytesLeft = 0;  // payload bytes not yet read from File
  bool HeaderAccepted = false;    // the header passed every check
  uint32_t ChunkPos = 0;          // next unread byte in ChunkBuffer
  uint32_t ChunkAvail = 0;        // ChunkPos + ChunkAvail <= 4096
  uint8_t ChunkBuffer[4096];
};
