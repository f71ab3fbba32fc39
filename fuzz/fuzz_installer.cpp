// Fuzz target: a whole installer file read as the loader reads it: the
// offset table's checks, the SetupDataId, the setup records, every
// language's messages and the decoding of the setup program.
//
// Input: a control byte, the offset table's 44 bytes (as the loader finds
// them in its resource), then the installer file. Control bits: 0 writes
// TableCrc to fit the table, 1 rewrites the CRCs of the setup data's block
// and 2 those of the program block to fit their bytes, 3 decodes the
// program with a progress callback.

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "FuzzBlocks.h"
#include "FuzzCheck.h"
#include "data/SetupData.h"
#include "data/SetupWriter.h"
#include "messages/Msgs.h"
#include "support/Crc32.h"
#include "support/MemoryFile.h"

namespace {

// Decoding a program of up to 2 GiB is the product's behaviour, but a
// fuzzer run must stay short: larger sizes are not decoded here. 2 MiB
// still gives the progress callback (told every 1 MiB) more than one call.
constexpr uint32_t ProgramSizeLimit = 2u << 20;

struct TProgressCheck {
  uint32_t Total;
  uint32_t Done = 0;  // the last call's
};

void CheckProgress(void* context, uint32_t done, uint32_t total) {
  TProgressCheck& check = *static_cast<TProgressCheck*>(context);
  FuzzCheck(total == check.Total, "progress is told ProgramSize");
  FuzzCheck(done >= check.Done && done <= total, "progress grows up to the total");
  check.Done = done;
}

void CheckSetupData(const TLoaderOffsetTable& table, TMemoryFile& file) {
  const std::vector<uint8_t>& bytes = file.Bytes();
  const bool idPresent =
      uint64_t(table.SetupDataOffset) + SetupDataIdSize <= bytes.size() &&
      memcmp(bytes.data() + table.SetupDataOffset, SetupDataId, SetupDataIdSize) == 0;
  try {
    CheckSetupDataId(table, file);
  } catch (const Exception&) {
    FuzzCheck(!idPresent, "the SetupDataId is accepted where it stands");
    return;
  }
  FuzzCheck(idPresent, "only the SetupDataId is accepted");
  FuzzCheck(file.GetPosition() == uint64_t(table.SetupDataOffset) + SetupDataIdSize,
            "the file is left after the SetupDataId");

  TSetupData setup;
  bool complete = false;
  try {
    setup.Read(file);
    complete = true;
  } catch (const Exception&) {
  }
  const int32_t count = setup.Header.LanguageEntryCount();
  if (!setup.HeaderRead)
    FuzzCheck(setup.LanguageEntries.Count() == 0, "no entries without a header");
  if (complete) FuzzCheck(setup.LanguageEntries.Count() == count, "as many entries as announced");

  // The loader loads one language and may switch to any other.
  for (int32_t i = 0; i < setup.LanguageEntries.Count(); ++i) {
    const Text& messages = setup.LanguageEntries[i].MessagesData();
    try {
      LoadMessages(reinterpret_cast<const uint8_t*>(messages.Data()), messages.Length());
    } catch (const Exception& error) {
      FuzzCheck(strcmp(error.Message().CStr(), SetupCorruptText) == 0,
                "a refusal says the setup is corrupt");
    }
    ClearMessages();
  }
}

void CheckProgram(const TLoaderOffsetTable& table, TMemoryFile& file, bool withProgress) {
  if (table.ProgramSize > ProgramSizeLimit && table.ProgramSize <= 0x7FFFFFFFu) return;
  TProgressCheck progress{table.ProgramSize};
  TByteBuffer program;
  try {
    program = withProgress ? DecodeSetupProgram(table, file, CheckProgress, &progress)
                           : DecodeSetupProgram(table, file);
  } catch (const Exception&) {
    return;
  }
  FuzzCheck(table.ProgramSize <= 0x7FFFFFFFu, "a ProgramSize of 2 GiB or more is refused");
  FuzzCheck(program.Size() == table.ProgramSize, "the program has ProgramSize bytes");
  if (withProgress) FuzzCheck(progress.Done == table.ProgramSize, "progress reaches the total");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 + TLoaderOffsetTable::Size) return 0;
  const uint8_t control = data[0];
  uint8_t tableBytes[TLoaderOffsetTable::Size];
  memcpy(tableBytes, data + 1, sizeof tableBytes);
  std::vector<uint8_t> bytes(data + 1 + sizeof tableBytes, data + size);

  const TLoaderOffsetTable stated = TLoaderOffsetTable::Parse(tableBytes);
  if (control & 2)
    fuzzblocks::RepairBlock(bytes, uint64_t(stated.SetupDataOffset) + SetupDataIdSize);
  if (control & 4) fuzzblocks::RepairBlock(bytes, stated.ProgramOffset);
  if (control & 1)
    WriteLE32(tableBytes + TLoaderOffsetTable::TableCrcOffset,
              ComputeCrc32(tableBytes, TLoaderOffsetTable::CrcCoveredSize));
  TMemoryFile file(std::move(bytes));

  const bool tablePasses = stated.Version == 1 &&
                           ReadLE32(tableBytes + TLoaderOffsetTable::TableCrcOffset) ==
                               ComputeCrc32(tableBytes, TLoaderOffsetTable::CrcCoveredSize) &&
                           file.GetSize() >= stated.TotalSize;
  TLoaderOffsetTable table;
  try {
    table = CheckLoaderOffsetTable(tableBytes, file);
  } catch (const Exception&) {
    FuzzCheck(!tablePasses, "a table with Version 1, its TableCrc and TotalSize passes");
    return 0;
  }
  FuzzCheck(tablePasses, "only a table with Version 1, its TableCrc and TotalSize passes");
  uint8_t written[TLoaderOffsetTable::Size];
  WriteLoaderOffsetTable(table, written);
  FuzzCheck(memcmp(written, tableBytes, sizeof written) == 0,
            "the checked table is the table's bytes");

  CheckSetupData(table, file);
  CheckProgram(table, file, (control & 8) != 0);
  return 0;
}
