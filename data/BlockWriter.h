// The writing side of the compressed blocks that TCompressedBlockReader
// reads, for kesh and the tests (never built into the loader): the header
// and the CRC-checked chunks of data/Compress.h around a stored content or
// an LZMA stream. Raises ECompressInternalError.
#pragma once

#include "data/LZMAWriter.h"

// A block around a data stream: the header (CRC, PayloadSize, IsCompressed)
// and the stream cut into chunks, each behind its CRC-32.
Bytes FrameBlock(const Bytes& dataStream, uint8_t isCompressed);

// A compressed block of `content` (IsCompressed 1), or a stored one.
Bytes MakeBlock(const Bytes& content, bool compress, const TLzmaSettings& settings,
                const TEncodeProgress& progress = nullptr);
