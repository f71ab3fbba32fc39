// The setup records the loader reads: TSetupHeader and TSetupLanguageEntry,
// each held as its strings plus its fixed part as raw bytes, with the fields
// the loader interprets read from their fixed places; and the offset table.
// The places are named here once, for the readers and for data/SetupWriter.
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
  static constexpr uint32_t PromptNameString = 0;
  static constexpr uint32_t LanguageEntryCountOffset = 32;  // int32
  static constexpr uint32_t LanguageDetectionOffset = 168;  // one byte
  static constexpr uint32_t OptionsOffset = 172;            // one byte of flags
  static constexpr uint8_t NoStartupPromptFlag = 1;

  const Text& PromptName() const { return Strings[PromptNameString]; }
  int32_t LanguageEntryCount() const {
    return int32_t(ReadLE32(Fixed + LanguageEntryCountOffset));
  }
  uint8_t LanguageDetection() const { return Fixed[LanguageDetectionOffset]; }
  bool NoStartupPrompt() const { return (Fixed[OptionsOffset] & NoStartupPromptFlag) != 0; }
};

struct TSetupLanguageEntry : TSetupRecord<10, 24> {
  static constexpr uint32_t LanguageNameString = 0;
  static constexpr uint32_t MessagesDataString = 6;
  static constexpr uint32_t LanguageIdOffset = 0;  // uint32
  static constexpr uint32_t CodePageOffset = 4;    // uint32

  const Text& LanguageName() const { return Strings[LanguageNameString]; }
  const Text& MessagesData() const { return Strings[MessagesDataString]; }
  uint32_t LanguageId() const { return ReadLE32(Fixed + LanguageIdOffset); }
  uint32_t LanguageCodePage() const { return ReadLE32(Fixed + CodePageOffset); }
};

// The 44-byte table in the loader's resources (RT_RCDATA 11111) that
// locates the installer data in the installer file.
struct TLoaderOffsetTable {
  static constexpr uint32_t Size = 44;
  static constexpr uint32_t ResourceId = 11111;
  static constexpr uint32_t CurrentVersion = 1;
  static constexpr uint32_t CrcCoveredSize = 40;  // TableCrc covers bytes 0 to 39

  uint8_t Signature[12] = {};
  uint32_t Version = 0;
  uint32_t TotalSize = 0;        // least size of the installer file
  uint32_t ProgramOffset = 0;    // the program block
  uint32_t ProgramSize = 0;      // the setup program's size once decompressed
  uint32_t ProgramCrc = 0;       // CRC-32 of the decoded setup program
  uint32_t SetupDataOffset = 0;  // the SetupDataId, then the setup data's block
  uint32_t FilesOffset = 0;      // the files data, passed on to the setup program
  uint32_t TableCrc = 0;         // CRC-32 of bytes 0 to 39

  // Byte offsets of the fields after the Signature, in the order above.
  static constexpr uint32_t VersionOffset = 12;
  static constexpr uint32_t TotalSizeOffset = 16;
  static constexpr uint32_t ProgramOffsetOffset = 20;
  static constexpr uint32_t ProgramSizeOffset = 24;
  static constexpr uint32_t ProgramCrcOffset = 28;
  static constexpr uint32_t SetupDataOffsetOffset = 32;
  static constexpr uint32_t FilesOffsetOffset = 36;
  static constexpr uint32_t TableCrcOffset = 40;

  // The fields of the 44 bytes; data/SetupWriter writes them.
  static TLoaderOffsetTable Parse(const uint8_t* bytes);
};

// The signature of the table's current format.
extern const uint8_t LoaderOffsetTableSignature[12];

// The 64 bytes at SetupDataOffset.
constexpr uint32_t SetupDataIdSize = 64;
extern const uint8_t SetupDataId[SetupDataIdSize];
