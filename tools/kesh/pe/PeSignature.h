// The Authenticode certificate table of a PE file: found through entry 4
// of the optional header's data directory (a file offset, not an RVA),
// checked against the data it must follow and the end of the file, its
// WIN_CERTIFICATE entries walked, the optional header's CheckSum
// recomputed. Owns nothing. Raises std::runtime_error naming the fault.
#pragma once

#include <stdint.h>

#include <vector>

#include "support/FileClass.h"

// One WIN_CERTIFICATE entry.
struct TPeCertificate {
  uint64_t FileOffset = 0;  // of its 8-byte header
  uint32_t Length = 0;      // dwLength: header and data, without the padding to 8
  uint16_t Revision = 0;    // wRevision: 0x0200 (or the old 0x0100)
  uint16_t Type = 0;        // wCertificateType: 2, PKCS#7 signed data
};

constexpr uint16_t PeCertificateTypePkcsSignedData = 2;

struct TPeSignature {
  bool Present = false;                     // data directory entry 4 is not empty
  uint32_t TableOffset = 0;                 // entry 4: the table's file offset
  uint32_t TableSize = 0;                   // entry 4: its size in bytes
  std::vector<TPeCertificate> Certificates;  // the entries read before any fault
  uint64_t ChecksumOffset = 0;              // file offset of the optional header's CheckSum
  uint32_t StoredChecksum = 0;              // its value; 0 means none was written
  bool ChecksumComputed = false;            // ComputedChecksum holds the file's
  uint32_t ComputedChecksum = 0;
};

// Fills `signature` as it reads, so that after a fault the caller still
// has the table's place and the entries read. `dataEnd` is where the data
// that a signature must follow ends (an installer's TotalSize). A present
// table must start at or after it on an 8-byte boundary, end exactly at
// the end of the file and hold only well-formed PKCS#7 entries; a stored
// CheckSum must match the file's. An image without the entry (no data
// directory 4, or offset and size 0) is unsigned, which is no fault.
void ReadPeSignature(TCustomFile& image, uint64_t dataEnd, TPeSignature& signature);

// The PE checksum: the one's-complement sum of the file's 16-bit
// little-endian words, the 4 bytes at `checksumOffset` taken as zero, plus
// the file's size.
uint32_t ComputePeChecksum(TCustomFile& image, uint64_t checksumOffset);
