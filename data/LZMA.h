// TLZMADecompressor: the LZMA1 decompressor of compressed blocks over
// liblzma's raw decoder. Owns the decoder and a 64 KiB input buffer.
// Raises ECompressDataError "lzma: Compressed data is corrupted (%d)",
// ECompressInternalError and EOutOfMemory.
#pragma once

#include "data/Compress.h"

class TLZMADecompressor final : public TCustomDecompressor {
public:
  explicit TLZMADecompressor(TInputSource& input);
  ~TLZMADecompressor() override;

  void Decompress(void* buffer, int32_t count) override;
  void ResetStream() override;

  // The decompressor kind that TCompressedBlockReader takes.
  static TCustomDecompressor* Create(TInputSource& input);

private:
  struct State;
  State* Impl;  // owned: liblzma's stream, the input buffer and the flags
};
