// The setup records the loader reads: TSetupHeader and TSetupLanguageEntry,
// each held as its strings plus its fixed part as raw bytes, with the fields
// the loader interprets read from their fixed places.
#pragma once

#include "support/Base.h"

template <uint32_t StringCountValue, uint32_t FixedLengthValue>
struct TSetupRecord {
  static constexpr uint32_t StringCount = StringCountValue;
  static constexpr uint32_t FixedLength = FixedLengthValue;
  Text Strings[StringCount];             // in field order, any bytes
  uint8_t Fixed[FixedLength] = {};       // the non-string fields, verbatim
};

struct TSetupHeader : TSetupRecord<29, 178> {
  const Text& PromptName() const { return Strings[0]; }
  int32_t LanguageEntryCount() const { return int32_t(ReadLE32(Fixed + 32)); }
  uint8_t LanguageDetection() const { return Fixed[168]; }
  bool NoStartupPrompt() const { return (Fixed[172] & 1) != 0; }
};

struct TSetupLanguageEntry : TSetupRecord<10, 24> {
  const Text& LanguageName() const { return Strings[0]; }
  const Text& MessagesData() const { return Strings[6]; }
  uint32_t LanguageId() const { return ReadLE32(Fixed + 0); }
  uint32_t LanguageCodePage() const { return ReadLE32(Fixed + 4); }
};

// The 44-byte table in the loader's resources (RT_RCDATA 11111) that
// locates the installer data in the installer file.
struct TLoaderOffsetTable {
  static constexpr uint32_t Size = 44;
  static constexpr uint32_t ResourceId = 11111;

  uint8_t Signature[12] = {};
  uint32_t Version = 0;
  uint32_t TotalSize = 0;        // least size of the installer file
  uint32_t ProgramOffset = 0;    // the program block
  uint32_t ProgramSize = 0;      // the setup program's size once decompressed
  uint32_t ProgramCrc = 0;       // CRC-32 of the decoded setup program
  uint32_t SetupDataOffset = 0;  // the SetupDataId, then the setup data's block
  uint32_t FilesOffset = 0;      // the files data, passed on to the setup program
  uint32_t TableCrc = 0;         // CRC-32 of bytes 0 to 39

  static TLoaderOffsetTable Parse(const uint8_t* bytes);
  // Writes the 44 bytes; TableCrc is written as it stands.
  void Serialize(uint8_t* bytes) const;
};

// The signature of the table's current format.
extern const uint8_t LoaderOffsetTableSignature[12];

// The 64 bytes at SetupDataOffset.
constexpr uint32_t SetupDataIdSize = 64;
extern const uint8_t SetupDataId[SetupDataIdSize];
