// The PE resource lookup: the headers and the section table (PeImage),
// then three levels of resource directories. Every offset taken from the
// image is checked before it is followed.

#include "tools/kesh/pe/PeResource.h"

#include <string>

#include "support/Base.h"
#include "tools/kesh/pe/PeImage.h"

namespace {

class TResourceReader {
public:
  explicit TResourceReader(TCustomFile& image);

  std::vector<TPeResourceData> Find(uint32_t typeId, uint32_t nameId);

private:
  std::vector<uint8_t> ReadRva(uint32_t rva, uint32_t count, const char* what) {
    return ReadPeBytes(Image, PeFileOffset(Sections, rva, count, what), count, what);
  }
  // The entry's OffsetToData (with the subdirectory bit) for a numeric id,
  // or 0 when the directory has none.
  uint32_t FindEntry(uint32_t directoryOffset, uint32_t id, const char* level);
  std::vector<uint32_t> AllEntries(uint32_t directoryOffset, const char* level);
  TPeResourceData ReadDataEntry(uint32_t entryOffset, uint32_t languageId);

  TCustomFile& Image;
  std::vector<TPeSection> Sections;
  uint32_t ResourceRva = 0;   // start of the resource directory; 0 = none
  uint32_t ResourceSize = 0;
};

TResourceReader::TResourceReader(TCustomFile& image) : Image(image) {
  const TPeHeaders headers = ReadPeHeaders(image);
  const TPeDirectoryEntry resources = headers.Directory(PeResourceDirectory);
  ResourceRva = resources.Address;
  ResourceSize = resources.Size;
  Sections = ReadPeSections(image, headers);
}

uint32_t TResourceReader::FindEntry(uint32_t directoryOffset, uint32_t id, const char* level) {
  for (uint32_t entry : AllEntries(directoryOffset, level)) {
    const std::vector<uint8_t> bytes = ReadRva(ResourceRva + entry, 8, level);
    if (ReadLE32(&bytes[0]) == id) return ReadLE32(&bytes[4]);
  }
  return 0;
}

// The offsets (from the resource directory's start) of a directory's
// entries; named entries come first, then the numeric ones.
std::vector<uint32_t> TResourceReader::AllEntries(uint32_t directoryOffset, const char* level) {
  const std::vector<uint8_t> header = ReadRva(ResourceRva + directoryOffset, 16, level);
  const uint32_t count = ReadLE16(&header[12]) + ReadLE16(&header[14]);
  std::vector<uint32_t> entries;
  for (uint32_t i = 0; i < count; ++i) entries.push_back(directoryOffset + 16 + i * 8);
  return entries;
}

TPeResourceData TResourceReader::ReadDataEntry(uint32_t entryOffset, uint32_t languageId) {
  const std::vector<uint8_t> entry =
      ReadRva(ResourceRva + entryOffset, 16, "a resource data entry");
  const uint32_t dataRva = ReadLE32(&entry[0]);
  const uint32_t size = ReadLE32(&entry[4]);
  return {languageId, PeFileOffset(Sections, dataRva, size, "the resource's data"), size};
}

std::vector<TPeResourceData> TResourceReader::Find(uint32_t typeId, uint32_t nameId) {
  if (ResourceRva == 0 || ResourceSize == 0) return {};
  const uint32_t type = FindEntry(0, typeId, "the resource type directory");
  if (type == 0) return {};
  if (!(type & 0x80000000u)) PeMalformed("a resource type entry is not a directory");
  const uint32_t name = FindEntry(type & 0x7FFFFFFFu, nameId, "a resource name directory");
  if (name == 0) return {};
  if (!(name & 0x80000000u)) PeMalformed("a resource name entry is not a directory");
  std::vector<TPeResourceData> found;
  for (uint32_t entry : AllEntries(name & 0x7FFFFFFFu, "a resource language directory")) {
    const std::vector<uint8_t> bytes = ReadRva(ResourceRva + entry, 8, "a language entry");
    const uint32_t target = ReadLE32(&bytes[4]);
    if (target & 0x80000000u) PeMalformed("a resource language entry is a directory");
    found.push_back(ReadDataEntry(target, ReadLE32(&bytes[0])));
  }
  return found;
}

}  // namespace

std::vector<TPeResourceData> FindPeResource(TCustomFile& image, uint32_t typeId,
                                           uint32_t nameId) {
  TResourceReader reader(image);
  return reader.Find(typeId, nameId);
}
