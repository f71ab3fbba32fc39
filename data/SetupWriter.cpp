// The setup records and the offset table written for the readers of
// data/SetupEnt and data/Struct. Owns only the bytes it builds. Raises
// Exception for a string too long for its length field.

#include "data/SetupWriter.h"

#include <string.h>

#include "support/Crc32.h"

// Strings and fixed parts are appended to one byte vector in call order, without padding or tags,
// so callers must follow the field order the reader expects. Every String overload ends in this
// one, which checks the length before appending: the reader takes it as signed and rejects
// negatives. The Set functions patch a record's Fixed bytes, so they must run before that record
// is appended.
void TSetupRecordWriter::String(const uint8_t* bytes, size_t length) {
  if (length > 0x7FFFFFFFu) throw Exception("a setup record string is 2 GiB or longer");
  AppendLE32(Data_, uint32_t(length));
  Data_.insert(Data_.end(), bytes, bytes + length);
}

void TSetupRecordWriter::String(const std::string& value) {
  String(reinterpret_cast<const uint8_t*>(value.data()), value.size());
}

void TSetupRecordWriter::String(const Text& value) {
  String(reinterpret_cast<const uint8_t*>(value.Data()), value.Length());
}

// No length is stored: the reader takes FixedLength from the record type, so `length` must equal
// it.
void TSetupRecordWriter::Fixed(const uint8_t* bytes, size_t length) {
  Data_.insert(Data_.end(), bytes, bytes + length);
}

// TSetupData reads exactly this many entries after the header, so `count` must match the entries
// appended.
void SetLanguageEntryCount(TSetupHeader& header, int32_t count) {
  WriteLE32(header.Fixed + TSetupHeader::LanguageEntryCountOffset, uint32_t(count));
}

void SetLanguageDetection(TSetupHeader& header, uint8_t detection) {
  header.Fixed[TSetupHeader::LanguageDetectionOffset] = detection;
}

// Changes one flag and keeps the other bits of that options byte.
void SetNoStartupPrompt(TSetupHeader& header, bool noPrompt) {
  uint8_t& options = header.Fixed[TSetupHeader::OptionsOffset];
  options = uint8_t(noPrompt ? options | TSetupHeader::NoStartupPromptFlag
                             : options & ~TSetupHeader::NoStartupPromptFlag);
}

void SetLanguageId(TSetupLanguageEntry& entry, uint32_t languageId) {
  WriteLE32(entry.Fixed + TSetupLanguageEntry::LanguageIdOffset, languageId);
}

void SetLanguageCodePage(TSetupLanguageEntry& entry, uint32_t codePage) {
  WriteLE32(entry.Fixed + TSetupLanguageEntry::CodePageOffset, codePage);
}

void WriteLoaderOffsetTable(const TLoaderOffsetTable& table, uint8_t* bytes) {
  memcpy(bytes, table.Signature, sizeof table.Signature);
  WriteLE32(bytes + TLoaderOffsetTable::VersionOffset, table.Version);
  WriteLE32(bytes + TLoaderOffsetTable::TotalSizeOffset, table.TotalSize);
  WriteLE32(bytes + TLoaderOffsetTable::ProgramOffsetOffset, table.ProgramOffset);
  WriteLE32(bytes + TLoaderOffsetTable::ProgramSizeOffset, table.ProgramSize);
  WriteLE32(bytes + TLoaderOffsetTable::ProgramCrcOffset, table.ProgramCrc);
  WriteLE32(bytes + TLoaderOffsetTable::SetupDataOffsetOffset, table.SetupDataOffset);
  WriteLE32(bytes + TLoaderOffsetTable::FilesOffsetOffset, table.FilesOffset);
  WriteLE32(bytes + TLoaderOffsetTable::TableCrcOffset, table.TableCrc);
}

// The CRC is taken over the serialized bytes, so they are written first. The old TableCrc written
// with them lies at bytes 40 to 43, outside the covered 40, and is then overwritten.
void SealLoaderOffsetTable(TLoaderOffsetTable& table, uint8_t* bytes) {
  WriteLoaderOffsetTable(table, bytes);
  table.TableCrc = ComputeCrc32(bytes, TLoaderOffsetTable::CrcCoveredSize);
  WriteLE32(bytes + TLoaderOffsetTable::TableCrcOffset, table.TableCrc);
}
