// The layout kesh writes: loader, files data (FilesOffset = the loader's
// size), SetupDataId and the setup block, the program block; TotalSize is
// the final size. The table's TableCrc covers its first 40 bytes.

#include "tools/kesh/pack/Pack.h"

#include <string.h>

#include <stdexcept>

#include "data/CallTransform.h"
#include "support/Crc32.h"
#include "tools/kesh/files/FileAdapters.h"
#include "tools/kesh/pe/PeResource.h"

namespace {

constexpr uint32_t HeaderStringCount = 29;
constexpr uint32_t HeaderFixedLength = 178;
constexpr uint32_t EntryStringCount = 10;
constexpr uint32_t EntryFixedLength = 24;
constexpr uint32_t EntryMessagesString = 6;

void WriteHeaderRecord(RecordWriter& writer, const SetupDescription& setup) {
  writer.String(setup.PromptName);
  for (uint32_t i = 1; i < HeaderStringCount; ++i) writer.String(std::string());
  uint8_t fixed[HeaderFixedLength] = {};
  const int32_t count = setup.LanguageEntryCount ? *setup.LanguageEntryCount
                                                 : int32_t(setup.Languages.size());
  WriteLE32(fixed + 32, uint32_t(count));
  fixed[168] = setup.LanguageDetection;
  fixed[172] = setup.NoStartupPrompt ? 1 : 0;
  writer.Fixed(fixed, sizeof fixed);
}

void WriteEntryRecord(RecordWriter& writer, const LanguageDescription& language) {
  writer.String(language.Name);
  for (uint32_t i = 1; i < EntryStringCount; ++i) {
    if (i == EntryMessagesString)
      writer.String(language.MessagesData);
    else
      writer.String(std::string());
  }
  uint8_t fixed[EntryFixedLength] = {};
  WriteLE32(fixed + 0, language.LanguageId);
  WriteLE32(fixed + 4, language.CodePage);
  writer.Fixed(fixed, sizeof fixed);
}

uint32_t Offset32(size_t offset, const char* what) {
  if (offset > 0xFFFFFFFFu)
    throw std::runtime_error(std::string("the installer would exceed 4 GiB before ") + what);
  return uint32_t(offset);
}

void Append(std::vector<uint8_t>& to, const std::vector<uint8_t>& bytes) {
  to.insert(to.end(), bytes.begin(), bytes.end());
}

}  // namespace

std::vector<uint8_t> EncodeSetupRecords(const SetupDescription& setup) {
  RecordWriter writer;
  WriteHeaderRecord(writer, setup);
  for (const LanguageDescription& language : setup.Languages) WriteEntryRecord(writer, language);
  return writer.Data();
}

std::vector<uint64_t> FindOffsetTable(const std::vector<uint8_t>& image,
                                      const std::string& imageName) {
  std::vector<PeResourceData> copies;
  try {
    TMemoryFile file(image);
    copies = FindPeResource(file, PeResourceTypeRcData, TLoaderOffsetTable::ResourceId);
  } catch (const std::exception& error) {
    throw std::runtime_error(imageName + ": " + error.what());
  }
  if (copies.empty())
    throw std::runtime_error(imageName +
                             ": has no RT_RCDATA resource 11111 (the offset table)");
  std::vector<uint64_t> offsets;
  for (const PeResourceData& copy : copies) {
    if (copy.Size != TLoaderOffsetTable::Size)
      throw std::runtime_error(imageName + ": RT_RCDATA resource 11111 is " +
                               std::to_string(copy.Size) + " bytes long, not 44");
    offsets.push_back(copy.FileOffset);
  }
  return offsets;
}

void PatchOffsetTable(std::vector<uint8_t>& image, const TLoaderOffsetTable& table,
                      const std::string& imageName) {
  uint8_t bytes[TLoaderOffsetTable::Size];
  table.Serialize(bytes);
  for (uint64_t offset : FindOffsetTable(image, imageName))
    memcpy(image.data() + offset, bytes, sizeof bytes);
}

PackedInstaller BuildInstaller(const PackInput& input, const EncodeProgress& progress) {
  if (input.Program.size() > 0x7FFFFFFFu)
    throw std::runtime_error(input.ProgramName + ": the setup program is larger than 2 GiB");
  // The loader is checked before the slow part, the compression.
  const std::vector<uint64_t> tableOffsets = FindOffsetTable(input.Loader, input.LoaderName);
  PackedInstaller result;
  TLoaderOffsetTable& table = result.Table;
  std::vector<uint8_t>& out = result.Bytes;
  out = input.Loader;
  memcpy(table.Signature, LoaderOffsetTableSignature, sizeof table.Signature);
  table.Version = 1;

  table.FilesOffset = Offset32(out.size(), "the files data");
  Append(out, input.Files);

  table.SetupDataOffset = Offset32(out.size(), "the setup data");
  out.insert(out.end(), SetupDataId, SetupDataId + SetupDataIdSize);
  Append(out, MakeBlock(EncodeSetupRecords(input.Setup), input.Compress, input.Lzma));

  table.ProgramOffset = Offset32(out.size(), "the program block");
  table.ProgramSize = uint32_t(input.Program.size());
  table.ProgramCrc = ComputeCrc32(input.Program.data(), input.Program.size());
  std::vector<uint8_t> encoded = input.Program;
  ConvertCallTargets(encoded.data(), int32_t(encoded.size()), true);
  Append(out, MakeBlock(encoded, input.Compress, input.Lzma, progress));

  table.TotalSize = Offset32(out.size(), "its end");
  uint8_t bytes[TLoaderOffsetTable::Size];
  table.Serialize(bytes);
  table.TableCrc = ComputeCrc32(bytes, 40);
  table.Serialize(bytes);
  for (uint64_t offset : tableOffsets) memcpy(out.data() + offset, bytes, sizeof bytes);
  return result;
}
