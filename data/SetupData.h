// Reading an installer file as the loader does: the offset table's checks,
// the setup data's identification, the setup header and language entries,
// and the decoding of the setup program. Owns the records and the program
// it read; borrows the file. Raises ECompressDataError for damaged data,
// EFileError for failed reads, ECompressInternalError and EOutOfMemory.
#pragma once

#include <memory>

#include "data/Compress.h"
#include "data/Struct.h"
#include "support/Base.h"
#include "support/FileClass.h"

// The checks of the offset table, in this order: Version 1, TableCrc over
// bytes 0 to 39, and the installer file at least TotalSize bytes long (a
// file of 4 GiB or more always passes). Returns the parsed table.
TLoaderOffsetTable CheckLoaderOffsetTable(const uint8_t* tableBytes, TCustomFile& installer);

// Reads the 64 bytes at SetupDataOffset and compares them with SetupDataId;
// leaves the file directly after them. A short read stays an EFileError.
void CheckSetupDataId(const TLoaderOffsetTable& table, TCustomFile& installer);

// The language entries in the order of the setup data. Memory grows only
// with entries that have arrived, so an absurd count fails when the data
// runs out, never on an allocation.
class TSetupLanguageEntries {
public:
  TSetupLanguageEntries() = default;
  TSetupLanguageEntries(TSetupLanguageEntries&& other) noexcept { *this = static_cast<TSetupLanguageEntries&&>(other); }
  TSetupLanguageEntries& operator=(TSetupLanguageEntries&& other) noexcept;

  int32_t Count() const { return Count_; }
  const TSetupLanguageEntry* Data() const { return Entries.get(); }
  const TSetupLanguageEntry& operator[](int32_t index) const { return Entries[index]; }

  void Append(TSetupLanguageEntry&& entry);
  // Reads `count` entries, each into a fresh slot; Count() tells how many
  // arrived whole when a read raises.
  void Read(TCompressedBlockReader& reader, int32_t count);
  void Clear();

private:
  TSetupLanguageEntry& Grow();  // the empty slot after the last entry

  std::unique_ptr<TSetupLanguageEntry[]> Entries;  // Capacity entries, the first Count_ in use
  int32_t Count_ = 0;
  int32_t Capacity = 0;
};

// The records of the setup data's first block.
struct TSetupData {
  TSetupHeader Header;
  TSetupLanguageEntries LanguageEntries;
  bool HeaderRead = false;  // the header arrived whole; entries follow it

  // Reads the header and then LanguageEntryCount entries from the block at
  // the file's position. A negative count is damaged data. On an exception
  // the records read so far stay, so a caller can name the one that failed.
  void Read(TCustomFile& installer);
};

// Told how much of the program has been decoded, in steps of about 1 MiB.
using TDecodeProgress = void (*)(void* context, uint32_t done, uint32_t total);

// Decodes the program block at ProgramOffset into a zero-filled buffer of
// ProgramSize bytes, undoes the call transform and compares ProgramCrc.
// A ProgramSize of 2 GiB or more is damaged data, refused before any
// allocation; below that, memory grows with the decoded data, so a block
// shorter than ProgramSize fails as damaged data.
TByteBuffer DecodeSetupProgram(const TLoaderOffsetTable& table, TCustomFile& installer,
                               TDecodeProgress progress = nullptr, void* context = nullptr);
