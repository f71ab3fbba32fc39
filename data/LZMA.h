// TLZMADecompressor: the LZMA1 decompressor of compressed blocks over
// liblzma's raw decoder. Owns the decoder and a 64 KiB input buffer.
// Raises ECompressDataError "lzma: Compressed data is corrupted (%d)",
// ECompressInternalError and EOutOfMemory.
#pragma once

#include "data/Compress.h"

// The 5-byte header of a stream, shared with data/LZMAWriter: the
// properties byte (pb * 5 + lp) * 9 + lc, then the dictionary size as a
// little-endian int32. The reader refuses larger values than these.
constexpr uint32_t LzmaStreamHeaderSize = 5;
constexpr uint32_t LzmaMaxDictionarySize = 33554432;  // 32 MiB
constexpr uint8_t LzmaMaxProperties = 224;            // lc 8, lp 4, pb 4

class TLZMADecompressor final : public TCustomDecompressor {
public:
  explicit TLZMADecompressor(TInputSource& input);
  ~TLZMADecompressor() override;

  // Starts the stream first when none is started (also for a count of 0);
  // raises code 6 when the end mark comes before `count` bytes and code 5
  // when the data runs out or is inconsistent.
  void Decompress(void* buffer, int32_t count) override;
  // Forgets the current stream; the decoder's memory stays for the next.
  void ResetStream() override;

  // The decompressor kind that TCompressedBlockReader takes.
  static std::unique_ptr<TCustomDecompressor> Create(TInputSource& input);

private:
  void StartStream();  // reads and checks the 5-byte header, prepares the decoder
  void PullInput();    // refills the input buffer from the source

  struct State;
  std::unique_ptr<State> Impl;  // liblzma's stream, the input buffer and the flags
};
