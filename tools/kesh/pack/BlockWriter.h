// The writing side of the installer data for kesh and the tests: LZMA
// streams (the 5-byte header and raw LZMA1 data), compressed-block framing
// in CRC-checked chunks of 4096 bytes, and setup-record encoding.
// Raises std::runtime_error with a finished text.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

struct LzmaSettings {
  uint32_t Lc = 3;
  uint32_t Lp = 0;
  uint32_t Pb = 2;
  uint32_t DictionarySize = 1u << 22;
};

// Told how many bytes of the content the encoder has taken, after each
// piece of about 1 MiB.
using EncodeProgress = std::function<void(uint64_t done)>;

// The stream a compressed block holds: properties byte, dictionary size
// (little-endian), then the raw LZMA1 data of `content` with an end mark.
// The content goes to liblzma in pieces, one pass, for the progress line.
Bytes EncodeLzmaStream(const uint8_t* content, size_t size, const LzmaSettings& settings,
                       const EncodeProgress& progress = nullptr);

// A block around a data stream: the 9-byte header (CRC, PayloadSize,
// IsCompressed) and the stream cut into chunks, each behind its CRC-32.
Bytes FrameBlock(const Bytes& dataStream, uint8_t isCompressed);

// A compressed block of `content` (IsCompressed 1), or a stored one.
Bytes MakeBlock(const Bytes& content, bool compress, const LzmaSettings& settings,
                const EncodeProgress& progress = nullptr);

// Builds the encoding of setup records: each string as its signed 32-bit
// length and its bytes, then the fixed part verbatim.
class RecordWriter {
public:
  void String(const std::string& value);
  void String(const Bytes& value);
  void Fixed(const uint8_t* bytes, size_t size);
  const Bytes& Data() const { return Data_; }

private:
  Bytes Data_;
};
