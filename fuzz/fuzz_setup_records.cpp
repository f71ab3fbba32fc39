// Fuzz target: ReadSetupRecord of a setup header and then as many language
// entries as its count says, over a block, as the loader reads them.

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "FuzzBlocks.h"
#include "data/Compress.h"
#include "data/LZMA.h"
#include "data/SetupEnt.h"
#include "tools/kesh/FileAdapters.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzblocks::TFuzzFile input = fuzzblocks::MakeFile(data, size);
  TMemoryFile file(std::move(input.Bytes));
  try {
    TCompressedBlockReader reader(file, TLZMADecompressor::Create);
    TSetupHeader header;
    ReadSetupRecord(reader, header);
    const int32_t count = header.LanguageEntryCount();
    if (count < 0) return 0;  // the loader refuses it as corrupt
    // Entries are kept as they arrive, as the loader grows its array.
    std::vector<TSetupLanguageEntry> entries;
    for (int32_t i = 0; i < count; ++i) {
      entries.emplace_back();
      ReadSetupRecord(reader, entries.back());
    }
  } catch (const Exception&) {
  }
  return 0;
}
