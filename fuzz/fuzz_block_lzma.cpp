// Fuzz target: the compressed block reader with the LZMA decompressor over
// arbitrary bytes, read in varying piece sizes until an error or a limit;
// a damaged header must be named as the framing says.

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "FuzzBlocks.h"
#include "FuzzCheck.h"
#include "data/Compress.h"
#include "data/LZMA.h"
#include "support/Crc32.h"
#include "support/MemoryFile.h"

namespace {

// A few bytes of a stream can decode to megabytes (a long match repeated
// costs a fraction of a bit), so the output is bounded: past the largest
// piece and many wraps of the smallest dictionary (4 KiB), more output only
// repeats the same reader and decoder paths.
constexpr size_t OutputLimit = 1 << 18;

// One block for every piece, allocated once: a fresh one per piece cost
// more than the reading. Each piece is placed at the block's end, so that a
// write past the piece still lands in the sanitizer's red zone.
uint8_t* PieceEnd() {
  static std::vector<uint8_t>* block = new std::vector<uint8_t>(fuzzblocks::MaxPieceSize);
  return block->data() + block->size();
}

// The header's damage as the framing states it: a file shorter than the
// 9-byte header, then the header's CRC, then a payload past the file's end.
bool HeaderDamage(const std::vector<uint8_t>& file, BlockDamage& damage) {
  if (file.size() < 9)
    damage = BlockDamage::HeaderCut;
  else if (ComputeCrc32(file.data() + 4, 5) != ReadLE32(file.data()))
    damage = BlockDamage::HeaderCrc;
  else if (9 + uint64_t(ReadLE32(file.data() + 4)) > file.size())
    damage = BlockDamage::PayloadPastEnd;
  else
    return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzblocks::TFuzzFile input = fuzzblocks::MakeFile(data, size);
  BlockDamage expected;
  const bool headerDamaged = HeaderDamage(input.Bytes, expected);
  TMemoryFile file(std::move(input.Bytes));
  uint8_t* const end = PieceEnd();
  bool headerRefused = false;
  try {
    TCompressedBlockReader reader(file, TLZMADecompressor::Create);
    size_t total = 0;
    for (uint32_t step = 0; total < OutputLimit; ++step) {
      const int32_t piece = fuzzblocks::PieceSize(input.Schedule, step);
      reader.ReadExact(end - piece, piece);
      total += size_t(piece);
    }
  } catch (const EBlockDamaged& damage) {
    FuzzCheck(!BlockDamageText(damage, 0).Empty(), "every damage has its text");
    headerRefused = damage.Kind == BlockDamage::HeaderCut ||
                    damage.Kind == BlockDamage::HeaderCrc ||
                    damage.Kind == BlockDamage::PayloadPastEnd;
    if (headerDamaged) FuzzCheck(damage.Kind == expected, "a bad header is named as it is bad");
  } catch (const Exception&) {
    // Every refusal is an exception of the hierarchy; anything else is a find.
  }
  FuzzCheck(headerRefused == headerDamaged, "the header is refused exactly when it is bad");
  // A framed block's header always passes, so the reader must leave the
  // file directly after it, which is the file's end.
  if (input.Framed)
    FuzzCheck(file.GetPosition() == file.GetSize(), "the reader leaves the file after the block");
  FuzzCheck(file.GetPosition() <= file.GetSize(),
            "the reader leaves the file inside or at the end of the file");
  return 0;
}
