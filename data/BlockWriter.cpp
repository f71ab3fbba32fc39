// Compressed blocks framed for TCompressedBlockReader. Owns only the bytes
// it returns. Raises ECompressInternalError for a payload the header's
// size field cannot hold.

#include "data/BlockWriter.h"

#include <algorithm>

#include "data/Compress.h"
#include "support/Crc32.h"

Bytes FrameBlock(const Bytes& dataStream, uint8_t isCompressed) {
  // Rounds up: 4097 bytes make 2 chunks and a payload of 4097 + 2 * 4 = 4105; an empty stream
  // makes none, leaving a bare header.
  const size_t chunks = (dataStream.size() + BlockChunkDataSize - 1) / BlockChunkDataSize;
  const uint64_t payloadSize = uint64_t(dataStream.size()) + chunks * BlockChunkCrcSize;
  if (payloadSize > 0xFFFFFFFFu)
    throw ECompressInternalError("a block's payload would be 4 GiB or more");
  Bytes block(BlockHeaderSize);
  WriteLE32(&block[BlockPayloadSizeOffset], uint32_t(payloadSize));
  block[BlockIsCompressedOffset] = isCompressed;
  // Covers PayloadSize and IsCompressed, so both must be in place before this.
  WriteLE32(&block[0], ComputeCrc32(&block[BlockPayloadSizeOffset],
                                    BlockHeaderSize - BlockPayloadSizeOffset));
  block.reserve(BlockHeaderSize + size_t(payloadSize));
  for (size_t at = 0; at < dataStream.size(); at += BlockChunkDataSize) {
    // Only the last chunk may be short: the reader takes each chunk's size from the payload left,
    // as no length is stored.
    const size_t piece = std::min<size_t>(BlockChunkDataSize, dataStream.size() - at);
    AppendLE32(block, ComputeCrc32(dataStream.data() + at, piece));
    block.insert(block.end(), dataStream.begin() + at, dataStream.begin() + at + piece);
  }
  return block;
}

Bytes MakeBlock(const Bytes& content, bool compress, const TLzmaSettings& settings,
                const TEncodeProgress& progress) {
  if (!compress) return FrameBlock(content, 0);
  // The block does not record the content's decoded size; whoever reads it must know how many
  // bytes to ask for.
  return FrameBlock(EncodeLzmaStream(content.data(), content.size(), settings, progress), 1);
}
