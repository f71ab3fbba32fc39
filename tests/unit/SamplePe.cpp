// The sample image's layout: DOS header, PE signature, COFF header, a
// 224-byte PE32 optional header, one section, and a resource tree of
// type, name and language directories over the data entries.

#include "SamplePe.h"

#include <algorithm>
#include <map>

#include "support/Base.h"

namespace {

// Builds a PE32 image in memory whose single section holds the given resources. BuildSamplePe
// sorts the resources into nested maps, BuildResourceSection lays these out as directories, data
// entries and data, and WriteHeaders then describes the finished section. The section has to come
// first because its size goes into several header fields. Places inside the section are kept as
// offsets, and an RVA is made only where the format asks for one.
constexpr uint32_t SectionRva = 0x1000;
// The headers must end before this offset. They take 0x58 + 224 + 40 bytes, which is 0x160.
constexpr uint32_t SectionFileOffset = 0x200;

using LanguageMap = std::map<uint32_t, const TSampleResource*>;
using NameMap = std::map<uint32_t, LanguageMap>;
using TypeMap = std::map<uint32_t, NameMap>;

// Appends a directory with `count` numeric entries; returns its offset.
uint32_t AddDirectory(std::vector<uint8_t>& section, uint32_t count) {
  // An offset stays valid when the vector grows later, where a pointer to the directory would not.
  const uint32_t at = uint32_t(section.size());
  section.resize(section.size() + 16 + 8 * count);
  // The count of numeric entries is at byte 14 of the 16-byte directory header. The count of named
  // entries at byte 12 stays zero.
  WriteLE16(&section[at + 14], count);
  return at;
}

// The directory must already have room for the index, since AddDirectory reserves all its entries
// at once.
void SetEntry(std::vector<uint8_t>& section, uint32_t directory, uint32_t index, uint32_t id,
              uint32_t target) {
  WriteLE32(&section[directory + 16 + 8 * index], id);
  WriteLE32(&section[directory + 20 + 8 * index], target);
}

// The maps give ascending ids, the order a resource directory needs. With one resource the root is
// at 0, the type directory at 24, the language directory at 48, the data entry at 72 and the data
// at 88.
std::vector<uint8_t> BuildResourceSection(const TypeMap& types) {
  std::vector<uint8_t> section;
  const uint32_t root = AddDirectory(section, uint32_t(types.size()));
  uint32_t typeIndex = 0;
  for (const auto& [typeId, names] : types) {
    const uint32_t typeDirectory = AddDirectory(section, uint32_t(names.size()));
    // The high bit marks the target as another directory. The language level leaves it clear, so
    // its target is a data entry.
    SetEntry(section, root, typeIndex++, typeId, typeDirectory | 0x80000000u);
    uint32_t nameIndex = 0;
    for (const auto& [nameId, languages] : names) {
      const uint32_t languageDirectory = AddDirectory(section, uint32_t(languages.size()));
      SetEntry(section, typeDirectory, nameIndex++, nameId, languageDirectory | 0x80000000u);
      uint32_t languageIndex = 0;
      for (const auto& [languageId, resource] : languages) {
        const uint32_t dataEntry = uint32_t(section.size());
        section.resize(section.size() + 16);
        SetEntry(section, languageDirectory, languageIndex++, languageId, dataEntry);
        const uint32_t dataOffset = uint32_t(section.size());
        section.insert(section.end(), resource->Data.begin(), resource->Data.end());
        // Padding keeps the next directory or entry on a 4-byte boundary: data ending at 93 is
        // filled up to 96. The size written below leaves the padding out.
        section.resize((section.size() + 3) & ~size_t(3));
        // A data entry holds an RVA, unlike the directory targets, which count from the section's
        // start. Data at offset 88 gets 0x1058.
        WriteLE32(&section[dataEntry], SectionRva + dataOffset);
        WriteLE32(&section[dataEntry + 4], uint32_t(resource->Data.size()));
      }
    }
  }
  return section;
}

// Only nonzero fields are written, so the image must arrive filled with zeros and be at least
// 0x160 bytes long.
void WriteHeaders(std::vector<uint8_t>& image, uint32_t virtualSize, uint32_t rawSize) {
  image[0] = 'M';
  image[1] = 'Z';
  WriteLE32(&image[0x3C], 0x40);
  image[0x40] = 'P';
  image[0x41] = 'E';
  WriteLE16(&image[0x44], 0x14C);   // i386
  WriteLE16(&image[0x46], 1);       // one section
  WriteLE16(&image[0x54], 224);     // optional header size
  WriteLE16(&image[0x56], 0x0102);  // executable, 32-bit
  const size_t optional = 0x58;
  WriteLE16(&image[optional], 0x10B);
  WriteLE32(&image[optional + 28], 0x400000);   // image base
  WriteLE32(&image[optional + 32], 0x1000);     // section alignment
  WriteLE32(&image[optional + 36], 0x200);      // file alignment
  // The size of the loaded image, rounded up to whole 0x1000 pages: a section of 0x60 bytes gives
  // 0x2000.
  WriteLE32(&image[optional + 56], SectionRva + ((virtualSize + 0xFFF) & ~0xFFFu));
  WriteLE32(&image[optional + 60], SectionFileOffset);
  WriteLE16(&image[optional + 68], 2);          // GUI subsystem
  WriteLE32(&image[optional + 92], 16);         // data directories
  // Data directory 2, the resource table: eight bytes per directory put it 16 bytes into the
  // array.
  WriteLE32(&image[optional + 96 + 16], SectionRva);
  WriteLE32(&image[optional + 96 + 20], virtualSize);
  const size_t header = optional + 224;
  const char name[] = ".rsrc";
  for (size_t i = 0; i < sizeof name - 1; ++i) image[header + i] = uint8_t(name[i]);
  WriteLE32(&image[header + 8], virtualSize);
  WriteLE32(&image[header + 12], SectionRva);
  WriteLE32(&image[header + 16], rawSize);
  WriteLE32(&image[header + 20], SectionFileOffset);
  WriteLE32(&image[header + 36], 0x40000040u);  // initialised data, readable
}

}  // namespace

// The maps point into the caller's resources, which are read only during this call. Of two
// resources with the same three ids, the later one replaces the earlier.
std::vector<uint8_t> BuildSamplePe(const std::vector<TSampleResource>& resources,
                                   uint32_t trailer) {
  TypeMap types;
  for (const TSampleResource& resource : resources)
    types[resource.TypeId][resource.NameId][resource.LanguageId] = &resource;
  const std::vector<uint8_t> section = BuildResourceSection(types);
  // Raw data fills whole 0x200-byte file units, so a section of 0x60 bytes takes 0x200 in the
  // file.
  const uint32_t rawSize = (uint32_t(section.size()) + 0x1FF) & ~0x1FFu;
  std::vector<uint8_t> image(SectionFileOffset + rawSize + trailer, 0);
  WriteHeaders(image, uint32_t(section.size()), rawSize);
  std::copy(section.begin(), section.end(), image.begin() + SectionFileOffset);
  std::fill(image.begin() + SectionFileOffset + rawSize, image.end(), 0xCC);
  return image;
}
