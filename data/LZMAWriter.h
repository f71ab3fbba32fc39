// The writing side of the LZMA streams that TLZMADecompressor reads, for
// kesh and the tests (never built into the loader): the 5-byte header and
// liblzma's raw LZMA1 encoder. Raises ECompressInternalError.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <vector>

using Bytes = std::vector<uint8_t>;

struct TLzmaSettings {
  uint32_t Lc = 3;
  uint32_t Lp = 0;
  uint32_t Pb = 2;
  uint32_t DictionarySize = 1u << 22;
};

// The smallest standard dictionary size (2^n or 3 * 2^(n-1) bytes) that holds
// `contentSize` bytes, at least 64 KiB and at most the reader's
// LzmaMaxDictionarySize: the decoder reserves no more than the content needs.
uint32_t FittedDictionarySize(uint64_t contentSize);

// Told how many bytes of the content the encoder has taken, after each
// piece of about 1 MiB.
using TEncodeProgress = std::function<void(uint64_t done)>;

// The stream a compressed block holds: properties byte, dictionary size,
// then the raw LZMA1 data of `content` with an end mark. Settings beyond
// what the reader accepts are refused. The content goes to liblzma in
// pieces, one pass, for the progress line.
Bytes EncodeLzmaStream(const uint8_t* content, size_t size, const TLzmaSettings& settings,
                       const TEncodeProgress& progress = nullptr);
