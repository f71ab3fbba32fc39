// The PE resource lookup: DOS header, PE signature, COFF and optional
// headers, section table, then three levels of resource directories.
// Every offset taken from the image is checked before it is followed.

#include "tools/kesh/pe/PeResource.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "support/Base.h"

namespace {

[[noreturn]] void Malformed(const std::string& what) {
  throw std::runtime_error("not a valid PE image: " + what);
}


struct Section {
  uint32_t VirtualAddress;
  uint32_t VirtualSize;
  uint32_t RawOffset;
  uint32_t RawSize;
};

class PeReader {
public:
  explicit PeReader(TCustomFile& image) : Image(image), ImageSize(image.GetSize()) {}

  void ReadHeaders();
  std::vector<TPeResourceData> Find(uint32_t typeId, uint32_t nameId);

private:
  std::vector<uint8_t> ReadFile(uint64_t offset, uint32_t count, const char* what);
  uint64_t MapRva(uint32_t rva, uint32_t count, const char* what);
  std::vector<uint8_t> ReadRva(uint32_t rva, uint32_t count, const char* what) {
    return ReadFile(MapRva(rva, count, what), count, what);
  }
  // The entry's OffsetToData (with the subdirectory bit) for a numeric id,
  // or 0 when the directory has none.
  uint32_t FindEntry(uint32_t directoryOffset, uint32_t id, const char* level);
  std::vector<uint32_t> AllEntries(uint32_t directoryOffset, const char* level);
  TPeResourceData ReadDataEntry(uint32_t entryOffset, uint32_t languageId);

  TCustomFile& Image;
  const uint64_t ImageSize;
  std::vector<Section> Sections;
  uint32_t ResourceRva = 0;   // start of the resource directory; 0 = none
  uint32_t ResourceSize = 0;
};

std::vector<uint8_t> PeReader::ReadFile(uint64_t offset, uint32_t count, const char* what) {
  if (offset > ImageSize || ImageSize - offset < count)
    Malformed(std::string(what) + " lies beyond the end of the file");
  std::vector<uint8_t> bytes(count);
  Image.Seek(offset);
  Image.ReadFully(bytes.data(), count);
  return bytes;
}

uint64_t PeReader::MapRva(uint32_t rva, uint32_t count, const char* what) {
  for (const Section& section : Sections) {
    if (rva < section.VirtualAddress) continue;
    const uint64_t inSection = uint64_t(rva) - section.VirtualAddress;
    if (inSection + count <= section.RawSize) return uint64_t(section.RawOffset) + inSection;
  }
  Malformed(std::string(what) + " is not inside the raw data of any section");
}

void PeReader::ReadHeaders() {
  const std::vector<uint8_t> dos = ReadFile(0, 64, "the DOS header");
  if (dos[0] != 'M' || dos[1] != 'Z') Malformed("no MZ signature");
  const uint32_t peOffset = ReadLE32(&dos[0x3C]);
  const std::vector<uint8_t> coff = ReadFile(peOffset, 24, "the PE header");
  if (coff[0] != 'P' || coff[1] != 'E' || coff[2] != 0 || coff[3] != 0)
    Malformed("no PE signature at offset " + std::to_string(peOffset));
  const uint32_t sectionCount = ReadLE16(&coff[6]);
  const uint32_t optionalSize = ReadLE16(&coff[20]);
  const uint64_t optionalOffset = uint64_t(peOffset) + 24;
  const std::vector<uint8_t> optional =
      ReadFile(optionalOffset, optionalSize, "the optional header");
  if (optionalSize < 2) Malformed("the optional header is too short");
  const uint32_t magic = ReadLE16(&optional[0]);
  if (magic != 0x10B && magic != 0x20B) Malformed("unknown optional header magic");
  const uint32_t directoriesAt = magic == 0x10B ? 96 : 112;
  if (optionalSize < directoriesAt) Malformed("the optional header is too short");
  const uint32_t directoryCount = ReadLE32(&optional[directoriesAt - 4]);
  // Data directory 2 is the resource directory.
  if (directoryCount > 2 && optionalSize >= directoriesAt + 3 * 8) {
    ResourceRva = ReadLE32(&optional[directoriesAt + 16]);
    ResourceSize = ReadLE32(&optional[directoriesAt + 20]);
  }
  const std::vector<uint8_t> table =
      ReadFile(optionalOffset + optionalSize, sectionCount * 40, "the section table");
  for (uint32_t i = 0; i < sectionCount; ++i) {
    const uint8_t* entry = &table[i * 40];
    Sections.push_back({ReadLE32(entry + 12), ReadLE32(entry + 8), ReadLE32(entry + 20), ReadLE32(entry + 16)});
  }
}

uint32_t PeReader::FindEntry(uint32_t directoryOffset, uint32_t id, const char* level) {
  for (uint32_t entry : AllEntries(directoryOffset, level)) {
    const std::vector<uint8_t> bytes = ReadRva(ResourceRva + entry, 8, level);
    if (ReadLE32(&bytes[0]) == id) return ReadLE32(&bytes[4]);
  }
  return 0;
}

// The offsets (from the resource directory's start) of a directory's
// entries; named entries come first, then the numeric ones.
std::vector<uint32_t> PeReader::AllEntries(uint32_t directoryOffset, const char* level) {
  const std::vector<uint8_t> header = ReadRva(ResourceRva + directoryOffset, 16, level);
  const uint32_t count = ReadLE16(&header[12]) + ReadLE16(&header[14]);
  std::vector<uint32_t> entries;
  for (uint32_t i = 0; i < count; ++i) entries.push_back(directoryOffset + 16 + i * 8);
  return entries;
}

TPeResourceData PeReader::ReadDataEntry(uint32_t entryOffset, uint32_t languageId) {
  const std::vector<uint8_t> entry =
      ReadRva(ResourceRva + entryOffset, 16, "a resource data entry");
  const uint32_t dataRva = ReadLE32(&entry[0]);
  const uint32_t size = ReadLE32(&entry[4]);
  return {languageId, MapRva(dataRva, size, "the resource's data"), size};
}

std::vector<TPeResourceData> PeReader::Find(uint32_t typeId, uint32_t nameId) {
  if (ResourceRva == 0 || ResourceSize == 0) return {};
  const uint32_t type = FindEntry(0, typeId, "the resource type directory");
  if (type == 0) return {};
  if (!(type & 0x80000000u)) Malformed("a resource type entry is not a directory");
  const uint32_t name = FindEntry(type & 0x7FFFFFFFu, nameId, "a resource name directory");
  if (name == 0) return {};
  if (!(name & 0x80000000u)) Malformed("a resource name entry is not a directory");
  std::vector<TPeResourceData> found;
  for (uint32_t entry : AllEntries(name & 0x7FFFFFFFu, "a resource language directory")) {
    const std::vector<uint8_t> bytes = ReadRva(ResourceRva + entry, 8, "a language entry");
    const uint32_t target = ReadLE32(&bytes[4]);
    if (target & 0x80000000u) Malformed("a resource language entry is a directory");
    found.push_back(ReadDataEntry(target, ReadLE32(&bytes[0])));
  }
  return found;
}

}  // namespace

std::vector<TPeResourceData> FindPeResource(TCustomFile& image, uint32_t typeId,
                                           uint32_t nameId) {
  PeReader reader(image);
  reader.ReadHeaders();
  return reader.Find(typeId, nameId);
}
