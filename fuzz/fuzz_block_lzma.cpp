// Fuzz target: the compressed block reader with the LZMA decompressor over
// arbitrary bytes, read in varying piece sizes until an error or a limit.

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "FuzzBlocks.h"
#include "FuzzCheck.h"
#include "data/Compress.h"
#include "data/LZMA.h"
#include "tools/kesh/FileAdapters.h"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzblocks::TFuzzFile input = fuzzblocks::MakeFile(data, size);
  TMemoryFile file(std::move(input.Bytes));
  uint8_t* const end = PieceEnd();
  try {
    TCompressedBlockReader reader(file, TLZMADecompressor::Create);
    size_t total = 0;
    for (uint32_t step = 0; total < OutputLimit; ++step) {
      const int32_t piece = fuzzblocks::PieceSize(input.Schedule, step);
      reader.ReadExact(end - piece, piece);
      total += size_t(piece);
    }
  } catch (const Exception&) {
    // Every refusal is an exception of the hierarchy; anything else is a find.
  }
  // A framed block's header always passes, so the reader must leave the
  // file directly after it, which is the file's end.
  if (input.Framed)
    FuzzCheck(file.GetPosition() == file.GetSize(), "the reader leaves the file after the block");
  FuzzCheck(file.GetPosition() <= file.GetSize(),
            "the reader leaves the file inside or at the end of the file");
  return 0;
}
