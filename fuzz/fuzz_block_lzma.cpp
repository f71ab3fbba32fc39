// Fuzz target: the compressed block reader with the LZMA decompressor over
// arbitrary bytes, read in varying piece sizes until an error or a limit.

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "FuzzBlocks.h"
#include "data/Compress.h"
#include "data/LZMA.h"
#include "tools/kesh/FileAdapters.h"

namespace {
constexpr size_t OutputLimit = 4 << 20;  // keeps each run short
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzblocks::TFuzzFile input = fuzzblocks::MakeFile(data, size);
  TMemoryFile file(std::move(input.Bytes));
  std::vector<uint8_t> out;
  try {
    TCompressedBlockReader reader(file, TLZMADecompressor::Create);
    size_t total = 0;
    for (uint32_t step = 0; total < OutputLimit; ++step) {
      const int32_t piece = fuzzblocks::PieceSize(input.Schedule, step);
      out.resize(size_t(piece));
      reader.ReadExact(out.data(), piece);
      total += size_t(piece);
    }
  } catch (const Exception&) {
    // Every refusal is an exception of the hierarchy; anything else is a find.
  }
  // The destructor must leave the file inside or at the end of the file.
  if (file.GetPosition() > file.GetSize()) __builtin_trap();
  return 0;
}
