// The PE headers in the order they are found: the DOS header's pointer,
// the PE signature and COFF header it points to, the optional header right
// behind, the section table behind that. Every offset taken from the image
// is checked before it is followed.

#include "tools/kesh/pe/PeImage.h"

#include <stdexcept>

#include "support/Base.h"

namespace {

// The section table is read in steps of 40 bytes and the COFF header as 24, signature included, so
// the field offsets below count from the "PE" letters, not from the Machine field.
constexpr uint32_t DosHeaderSize = 64;
constexpr uint32_t CoffHeaderSize = 24;  // with the PE signature
constexpr uint32_t SectionHeaderSize = 40;
constexpr uint32_t ChecksumField = 64;   // in the optional header, PE32 and PE32+ alike

// Subtracts instead of adding offset and count, so a huge offset cannot wrap around and seem to
// fit. An offset equal to the size passes only with a count of 0.
bool Fits(TCustomFile& image, uint64_t offset, uint32_t count) {
  const uint64_t size = image.GetSize();
  return offset <= size && size - offset >= count;
}

}  // namespace

void PeMalformed(const std::string& what) {
  throw std::runtime_error("not a valid PE image: " + what);
}

std::vector<uint8_t> ReadPeBytes(TCustomFile& image, uint64_t offset, uint32_t count,
                                 const char* what) {
  // Checked before the buffer is made: a count taken from the image can then ask for no more
  // memory than the file has bytes.
  if (!Fits(image, offset, count)) PeMalformed(std::string(what) + " lies beyond the end of the file");
  std::vector<uint8_t> bytes(count);
  image.Seek(offset);
  image.ReadFully(bytes.data(), count);
  return bytes;
}

TPeHeaders ReadPeFileHeader(TCustomFile& image) {
  TPeHeaders headers;
  if (!Fits(image, 0, DosHeaderSize)) {
    headers.Fault = TPeFault::NoDosHeader;
    return headers;
  }
  const std::vector<uint8_t> dos = ReadPeBytes(image, 0, DosHeaderSize, "the DOS header");
  if (dos[0] != 'M' || dos[1] != 'Z') {
    headers.Fault = TPeFault::NoMz;
    return headers;
  }
  // The four bytes at 0x3C are the last of the 64-byte DOS header, which is why the whole header
  // had to fit first.
  headers.PeOffset = ReadLE32(&dos[0x3C]);
  if (!Fits(image, headers.PeOffset, CoffHeaderSize)) {
    headers.Fault = TPeFault::NoPeHeader;
    return headers;
  }
  const std::vector<uint8_t> coff = ReadPeBytes(image, headers.PeOffset, CoffHeaderSize, "the PE header");
  if (coff[0] != 'P' || coff[1] != 'E' || coff[2] != 0 || coff[3] != 0) {
    headers.Fault = TPeFault::NoPeSignature;
    return headers;
  }
  // Past the four signature bytes: Machine at 4, SectionCount at 6. The twelve bytes from 8 to 19
  // are skipped.
  headers.Machine = uint16_t(ReadLE16(&coff[4]));
  headers.SectionCount = uint16_t(ReadLE16(&coff[6]));
  headers.OptionalSize = uint16_t(ReadLE16(&coff[20]));
  headers.Characteristics = uint16_t(ReadLE16(&coff[22]));
  return headers;
}

std::string PeFaultText(const TPeHeaders& headers) {
  switch (headers.Fault) {
    case TPeFault::None: return std::string();
    case TPeFault::NoDosHeader: return "the DOS header lies beyond the end of the file";
    case TPeFault::NoMz: return "no MZ signature";
    case TPeFault::NoPeHeader: return "the PE header lies beyond the end of the file";
    // Leaves the switch for the return below, the one text that needs a number from the headers.
    case TPeFault::NoPeSignature: break;
  }
  return "no PE signature at offset " + std::to_string(headers.PeOffset);
}

TPeHeaders ReadPeHeaders(TCustomFile& image) {
  TPeHeaders headers = ReadPeFileHeader(image);
  if (headers.Fault != TPeFault::None) PeMalformed(PeFaultText(headers));
  // Widened before the sum: a PeOffset near 2^32 would wrap in 32 bits and point back into the
  // start of the file.
  const uint64_t optionalOffset = uint64_t(headers.PeOffset) + CoffHeaderSize;
  const std::vector<uint8_t> optional =
      ReadPeBytes(image, optionalOffset, headers.OptionalSize, "the optional header");
  // Magic takes two bytes, and OptionalSize may be 0, which gives an empty vector that must not be
  // indexed.
  if (headers.OptionalSize < 2) PeMalformed("the optional header is too short");
  headers.Magic = uint16_t(ReadLE16(&optional[0]));
  if (headers.Magic != 0x10B && headers.Magic != 0x20B) PeMalformed("unknown optional header magic");
  // Where the data directory starts, behind the fixed fields. The entry count is the four bytes
  // before it, at 92 for PE32 and 108 for PE32+.
  const uint32_t directoriesAt = headers.Magic == 0x10B ? 96 : 112;
  // Also covers the CheckSum field, whose bytes 64 to 67 lie below both limits.
  if (headers.OptionalSize < directoriesAt) PeMalformed("the optional header is too short");
  headers.ChecksumOffset = optionalOffset + ChecksumField;
  headers.StoredChecksum = ReadLE32(&optional[ChecksumField]);
  // NumberOfRvaAndSizes may claim more entries than the header holds.
  const uint32_t count = ReadLE32(&optional[directoriesAt - 4]);
  // With PE32 and an OptionalSize of 224, (224 - 96) / 8 = 16 entries are read at most, whatever
  // the count claims.
  for (uint32_t i = 0; i < count && directoriesAt + 8 * (i + 1) <= headers.OptionalSize; ++i)
    headers.Directories.push_back(
        {ReadLE32(&optional[directoriesAt + 8 * i]), ReadLE32(&optional[directoriesAt + 8 * i + 4])});
  // Follows the announced size of the optional header, not the last directory entry read.
  headers.SectionTableOffset = optionalOffset + headers.OptionalSize;
  return headers;
}

// Needs the headers of ReadPeHeaders, since ReadPeFileHeader leaves SectionTableOffset at 0. The
// 16-bit SectionCount times 40 stays below 2^32.
std::vector<TPeSection> ReadPeSections(TCustomFile& image, const TPeHeaders& headers) {
  const std::vector<uint8_t> table =
      ReadPeBytes(image, headers.SectionTableOffset, headers.SectionCount * SectionHeaderSize,
                  "the section table");
  std::vector<TPeSection> sections;
  for (uint32_t i = 0; i < headers.SectionCount; ++i) {
    const uint8_t* entry = &table[i * SectionHeaderSize];
    // The table stores size before address, TPeSection the address first, hence the order 12, 8,
    // 20, 16.
    sections.push_back({ReadLE32(entry + 12), ReadLE32(entry + 8), ReadLE32(entry + 20), ReadLE32(entry + 16)});
  }
  return sections;
}

// Takes the first section, in table order, whose raw data holds the whole range; VirtualSize plays
// no part. For a section at 0x1000 with RawOffset 0x400 and RawSize 0x200, 16 bytes at 0x1010 give
// 0x410, but 16 bytes at 0x11F8 end at 0x208 and do not fit. The result is not compared with the
// file's size; ReadPeBytes does that.
uint64_t PeFileOffset(const std::vector<TPeSection>& sections, uint32_t rva, uint32_t count,
                      const char* what) {
  for (const TPeSection& section : sections) {
    if (rva < section.VirtualAddress) continue;
    const uint64_t inSection = uint64_t(rva) - section.VirtualAddress;
    if (inSection + count <= section.RawSize) return uint64_t(section.RawOffset) + inSection;
  }
  PeMalformed(std::string(what) + " is not inside the raw data of any section");
}
