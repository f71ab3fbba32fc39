// The layout kesh writes: loader, files data (FilesOffset = the loader's
// size), SetupDataId and the setup block, the program block; TotalSize is
// the final size. The table's TableCrc covers its first 40 bytes.

#include "tools/kesh/pack/Pack.h"

#include <string.h>

#include <stdexcept>

#include "data/CallTransform.h"
#include "data/SetupWriter.h"
#include "support/Crc32.h"
#include "support/MemoryFile.h"
#include "tools/kesh/pe/PeResource.h"

namespace {

// Assembles an installer in memory by appending each part to a copy of the loader and recording
// where it starts. BuildInstaller drives this: it finds the offset table in the loader, adds the
// files data, the setup records and the transformed program, then writes the finished table over
// its place in the loader. The table has to come last, because it holds offsets, a checksum and a
// total size known only after everything is appended. Nothing is inserted before or within the
// loader, so the table positions found at the start still hold at the end.
Text LoaderText(const std::string& bytes) {
  return Text(bytes.data(), bytes.size());
}

// The table's offsets have 32 bits, and a plain cast would wrap without notice. 0xFFFFFFFF still
// passes; one byte more raises.
uint32_t Offset32(size_t offset, const char* what) {
  if (offset > 0xFFFFFFFFu)
    throw EPackFailure(std::string("the installer would exceed 4 GiB before ") + what);
  return uint32_t(offset);
}

// The settings of a block that holds `content`.
TLzmaSettings BlockSettings(const TPackLzmaSettings& given, const std::vector<uint8_t>& content) {
  // The dictionary is fitted for each block separately, so a small setup block does not take on
  // the size suited to a large program.
  TLzmaSettings settings = given;
  if (!given.DictionaryGiven) settings.DictionarySize = FittedDictionarySize(content.size());
  return settings;
}

void Append(std::vector<uint8_t>& to, const std::vector<uint8_t>& bytes) {
  to.insert(to.end(), bytes.begin(), bytes.end());
}

}  // namespace

std::vector<uint8_t> EncodeSetupRecords(const TSetupDescription& setup) {
  TSetupRecordWriter writer;
  TSetupHeader header;
  header.Strings[TSetupHeader::PromptNameString] = LoaderText(setup.PromptName);
  // A count given in the description wins over the number of sections, so the header's count can
  // differ from the number of language records written below.
  SetLanguageEntryCount(header, setup.LanguageEntryCount ? *setup.LanguageEntryCount
                                                         : int32_t(setup.Languages.size()));
  SetLanguageDetection(header, setup.LanguageDetection);
  SetNoStartupPrompt(header, setup.NoStartupPrompt);
  writer.Record(header);
  for (const TLanguageDescription& language : setup.Languages) {
    TSetupLanguageEntry entry;
    entry.Strings[TSetupLanguageEntry::LanguageNameString] = LoaderText(language.Name);
    // The messages are binary data, so their length is passed along and a zero byte does not end
    // them.
    entry.Strings[TSetupLanguageEntry::MessagesDataString] =
        Text(reinterpret_cast<const char*>(language.MessagesData.data()),
             language.MessagesData.size());
    SetLanguageId(entry, language.LanguageId);
    SetLanguageCodePage(entry, language.CodePage);
    writer.Record(entry);
  }
  return writer.Data();
}

std::vector<uint64_t> FindOffsetTable(const std::vector<uint8_t>& image,
                                      const std::string& imageName) {
  std::vector<TPeResourceData> copies;
  // Failures while the image is read are raised again with its name in front, so the user learns
  // which input is malformed.
  try {
    TMemoryFile file(image);
    copies = FindPeResource(file, PeResourceTypeRcData, TLoaderOffsetTable::ResourceId);
  } catch (const std::exception& error) {
    throw EPackFailure(imageName + ": " + error.what());
  }
  if (copies.empty())
    throw EPackFailure(imageName + ": has no RT_RCDATA resource 11111 (the offset table)");
  std::vector<uint64_t> offsets;
  // Each copy must have the exact size, since the callers overwrite that many bytes at every
  // offset returned.
  for (const TPeResourceData& copy : copies) {
    if (copy.Size != TLoaderOffsetTable::Size)
      throw EPackFailure(imageName + ": RT_RCDATA resource 11111 is " + std::to_string(copy.Size) +
                         " bytes long, not 44");
    offsets.push_back(copy.FileOffset);
  }
  return offsets;
}

void PatchOffsetTable(std::vector<uint8_t>& image, const TLoaderOffsetTable& table,
                      const std::string& imageName) {
  uint8_t bytes[TLoaderOffsetTable::Size];
  WriteLoaderOffsetTable(table, bytes);
  // The range is evaluated once, before the first write, so a missing or wrongly sized resource
  // raises with the image still untouched.
  for (uint64_t offset : FindOffsetTable(image, imageName))
    memcpy(image.data() + offset, bytes, sizeof bytes);
}

TPackedInstaller BuildInstaller(const TPackInput& input, const TEncodeProgress& progress) {
  // The size is passed to ConvertCallTargets as int32_t, whose largest value is 0x7FFFFFFF.
  if (input.Program.size() > 0x7FFFFFFFu)
    throw EPackFailure(input.ProgramName + ": the setup program is larger than 2 GiB");
  // The loader is checked before the slow part, the compression.
  const std::vector<uint64_t> tableOffsets = FindOffsetTable(input.Loader, input.LoaderName);
  TPackedInstaller result;
  TLoaderOffsetTable& table = result.Table;
  std::vector<uint8_t>& out = result.Bytes;
  out = input.Loader;
  memcpy(table.Signature, LoaderOffsetTableSignature, sizeof table.Signature);
  table.Version = TLoaderOffsetTable::CurrentVersion;

  // With a loader of 40000 bytes FilesOffset is 40000, and 1000 bytes of files data put
  // SetupDataOffset at 41000. Without files data the two are equal.
  table.FilesOffset = Offset32(out.size(), "the files data");
  Append(out, input.Files);

  // This offset points at the identifier, not at the block that follows it.
  table.SetupDataOffset = Offset32(out.size(), "the setup data");
  out.insert(out.end(), SetupDataId, SetupDataId + SetupDataIdSize);
  const std::vector<uint8_t> records = EncodeSetupRecords(input.Setup);
  Append(out, MakeBlock(records, input.Compress, BlockSettings(input.Lzma, records)));

  table.ProgramOffset = Offset32(out.size(), "the program block");
  // Size and checksum are taken from the program as given, before its call targets are converted,
  // so they describe the program as it is to run and not the stored form.
  table.ProgramSize = uint32_t(input.Program.size());
  table.ProgramCrc = ComputeCrc32(input.Program.data(), input.Program.size());
  // The conversion works in place, so it needs a copy of the constant input.
  std::vector<uint8_t> encoded = input.Program;
  ConvertCallTargets(encoded.data(), int32_t(encoded.size()), true);
  Append(out, MakeBlock(encoded, input.Compress, BlockSettings(input.Lzma, encoded), progress));

  // Taken after the last append, since TotalSize covers the whole file. The writes below replace
  // bytes and leave the size alone.
  table.TotalSize = Offset32(out.size(), "its end");
  uint8_t bytes[TLoaderOffsetTable::Size];
  SealLoaderOffsetTable(table, bytes);
  for (uint64_t offset : tableOffsets) memcpy(out.data() + offset, bytes, sizeof bytes);
  return result;
}
