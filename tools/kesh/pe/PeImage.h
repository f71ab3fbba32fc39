// The headers of a PE image, read once for all of kesh: the DOS header's
// pointer, the COFF header, the optional header with its CheckSum and data
// directory, and the section table with the mapping of RVAs into the file,
// each field read little-endian with bounds checks from any TCustomFile.
// Owns nothing. Raises std::runtime_error "not a valid PE image: ...".
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "support/FileClass.h"

// What keeps a file from being a PE image at all, in the order Windows
// looks: the DOS header, its "MZ", the header it points to, its "PE".
enum class TPeFault { None, NoDosHeader, NoMz, NoPeHeader, NoPeSignature };

struct TPeDirectoryEntry {
  uint32_t Address = 0;  // an RVA; for the certificate table a file offset
  uint32_t Size = 0;
};

struct TPeSection {
  uint32_t VirtualAddress = 0;
  uint32_t VirtualSize = 0;
  uint32_t RawOffset = 0;
  uint32_t RawSize = 0;
};

constexpr uint32_t PeResourceDirectory = 2;
constexpr uint32_t PeCertificateDirectory = 4;

struct TPeHeaders {
  TPeFault Fault = TPeFault::None;  // None: the fields below that follow are read
  uint32_t PeOffset = 0;            // of "PE\0\0", as the DOS header gives it
  // The COFF header:
  uint16_t Machine = 0;
  uint16_t SectionCount = 0;
  uint16_t OptionalSize = 0;
  uint16_t Characteristics = 0;
  // The optional header, read by ReadPeHeaders only:
  uint16_t Magic = 0;               // 0x10B for PE32, 0x20B for PE32+
  uint64_t ChecksumOffset = 0;      // the file offset of CheckSum
  uint32_t StoredChecksum = 0;
  std::vector<TPeDirectoryEntry> Directories;  // the entries the header has room for
  uint64_t SectionTableOffset = 0;

  // Entry `index` of the data directory; empty when the header has none.
  TPeDirectoryEntry Directory(uint32_t index) const {
    return index < Directories.size() ? Directories[index] : TPeDirectoryEntry();
  }
};

// The DOS and COFF headers; a file without them is no fault here: Fault
// says which part is missing. Raises only what the file raises.
TPeHeaders ReadPeFileHeader(TCustomFile& image);

// What a fault of ReadPeFileHeader means, as a text: "no MZ signature".
std::string PeFaultText(const TPeHeaders& headers);

// ReadPeFileHeader, then the optional header; raises for any fault of
// either, and for an optional header too short or of unknown magic.
TPeHeaders ReadPeHeaders(TCustomFile& image);

// The section table the headers announce; raises when it lies beyond the
// end of the file.
std::vector<TPeSection> ReadPeSections(TCustomFile& image, const TPeHeaders& headers);

// The file offset of `count` bytes at `rva`, which must lie inside one
// section's raw data; raises naming `what` otherwise.
uint64_t PeFileOffset(const std::vector<TPeSection>& sections, uint32_t rva, uint32_t count,
                      const char* what);

// `count` bytes at `offset`; raises naming `what` when they lie beyond
// the end of the file.
std::vector<uint8_t> ReadPeBytes(TCustomFile& image, uint64_t offset, uint32_t count,
                                 const char* what);

// Raises "not a valid PE image: `what`".
[[noreturn]] void PeMalformed(const std::string& what);
