// The writing side of the setup records and the offset table, for kesh and
// the tests (never built into the loader): records as ReadSetupRecord reads
// them, the fields the loader interprets at the places data/Struct.h names,
// and the 44 bytes TLoaderOffsetTable::Parse reads. Raises Exception.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "data/Struct.h"

// Builds a setup data block's content: each string as its signed 32-bit
// length and its bytes, then a fixed part verbatim.
class TSetupRecordWriter {
public:
  // Raises Exception for a string of 2 GiB or more.
  void String(const uint8_t* bytes, size_t length);
  void String(const std::string& value);
  void String(const std::vector<uint8_t>& value) { String(value.data(), value.size()); }
  void String(const Text& value);
  void Fixed(const uint8_t* bytes, size_t length);

  // The whole record: its strings in field order, then its fixed part.
  template <uint32_t StringCount, uint32_t FixedLength>
  void Record(const TSetupRecord<StringCount, FixedLength>& record) {
    for (const Text& value : record.Strings) String(value);
    Fixed(record.Fixed, FixedLength);
  }

  const std::vector<uint8_t>& Data() const { return Data_; }

private:
  std::vector<uint8_t> Data_;
};

// The fields the readers interpret, written where they read them.
void SetLanguageEntryCount(TSetupHeader& header, int32_t count);
void SetLanguageDetection(TSetupHeader& header, uint8_t detection);
void SetNoStartupPrompt(TSetupHeader& header, bool noPrompt);
void SetLanguageId(TSetupLanguageEntry& entry, uint32_t languageId);
void SetLanguageCodePage(TSetupLanguageEntry& entry, uint32_t codePage);

// The table's 44 bytes, TableCrc as it stands.
void WriteLoaderOffsetTable(const TLoaderOffsetTable& table, uint8_t* bytes);
// Sets TableCrc to the CRC-32 of the first 40 bytes and writes all 44.
void SealLoaderOffsetTable(TLoaderOffsetTable& table, uint8_t* bytes);
