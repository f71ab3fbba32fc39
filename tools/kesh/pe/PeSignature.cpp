// The certificate table's checks, in the order a damaged file is best
// explained: the directory entry, its place against the installer data and
// the file, each entry's header and its PKCS#7 SEQUENCE, then the checksum.

#include "tools/kesh/pe/PeSignature.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "support/Base.h"
#include "tools/HexText.h"
#include "tools/kesh/pe/PeImage.h"

namespace {

constexpr uint32_t CertificateHeaderSize = 8;
constexpr uint32_t ChecksumPieceSize = 1u << 20;

[[noreturn]] void Fault(const std::string& reason) {
  throw std::runtime_error(reason);
}


// Finds data directory entry 4 and the CheckSum field; an image without
// the entry keeps an empty table.
void ReadDirectoryEntry(TCustomFile& image, TPeSignature& signature) {
  const TPeHeaders headers = ReadPeHeaders(image);
  signature.ChecksumOffset = headers.ChecksumOffset;
  signature.StoredChecksum = headers.StoredChecksum;
  const TPeDirectoryEntry table = headers.Directory(PeCertificateDirectory);
  signature.TableOffset = table.Address;
  signature.TableSize = table.Size;
}

void CheckPlace(const TPeSignature& signature, uint64_t dataEnd, uint64_t fileSize) {
  const uint64_t offset = signature.TableOffset;
  const uint64_t end = offset + signature.TableSize;
  const std::string table = "the certificate table (file offset " + std::to_string(offset) + ", " +
                            std::to_string(signature.TableSize) + " bytes)";
  if (offset == 0 || signature.TableSize == 0)
    Fault("the certificate table's directory entry is half empty (file offset " +
          std::to_string(offset) + ", size " + std::to_string(signature.TableSize) + ")");
  if (offset < dataEnd)
    Fault(table + " starts before the installer data ends at TotalSize " + std::to_string(dataEnd) +
          ": sign the installer after packing, not the loader");
  if (end > fileSize)
    Fault(table + " runs past the end of the file (" + std::to_string(fileSize) + " bytes)");
  if (end < fileSize)
    Fault(std::to_string(fileSize - end) + " bytes follow " + table +
          ": the file was changed after it was signed");
  if (offset % 8 != 0) Fault(table + " does not start on an 8-byte boundary");
  if (signature.TableSize < CertificateHeaderSize)
    Fault(table + " is too short for one certificate");
}

// The DER header of the entry's data: a SEQUENCE whose length, in the short
// or the long form, fits in the entry.
void CheckPkcs7Header(const std::vector<uint8_t>& data, const std::string& where) {
  if (data.size() < 2 || data[0] != 0x30) Fault(where + "its data is not a PKCS#7 SEQUENCE");
  uint64_t length = data[1];
  size_t header = 2;
  if (length & 0x80) {
    const size_t digits = length & 0x7F;
    if (digits == 0 || digits > 4 || data.size() < 2 + digits)
      Fault(where + "its PKCS#7 SEQUENCE has a malformed length");
    length = 0;
    for (size_t i = 0; i < digits; ++i) length = length << 8 | data[2 + i];
    header += digits;
  }
  if (header + length > data.size())
    Fault(where + "its PKCS#7 SEQUENCE (" + std::to_string(header + length) +
          " bytes) runs past the certificate's length");
}

void ReadCertificates(TCustomFile& image, TPeSignature& signature) {
  const uint64_t end = uint64_t(signature.TableOffset) + signature.TableSize;
  uint64_t position = signature.TableOffset;
  while (position < end) {
    const std::string where = "certificate " + std::to_string(signature.Certificates.size()) +
                              " (file offset " + std::to_string(position) + "): ";
    if (end - position < CertificateHeaderSize)
      Fault(std::to_string(end - position) +
            " stray bytes after the last certificate in the certificate table");
    const std::vector<uint8_t> header =
        ReadPeBytes(image, position, CertificateHeaderSize, "a certificate header");
    TPeCertificate certificate;
    certificate.FileOffset = position;
    certificate.Length = ReadLE32(&header[0]);
    certificate.Revision = uint16_t(ReadLE16(&header[4]));
    certificate.Type = uint16_t(ReadLE16(&header[6]));
    if (certificate.Length < CertificateHeaderSize || certificate.Length > end - position)
      Fault(where + "its length " + std::to_string(certificate.Length) +
            " does not fit in the certificate table");
    if (certificate.Revision != 0x0200 && certificate.Revision != 0x0100)
      Fault(where + "revision " + HexNumber(certificate.Revision, 4) + " is neither 0x0200 nor 0x0100");
    if (certificate.Type != PeCertificateTypePkcsSignedData)
      Fault(where + "type " + std::to_string(certificate.Type) + " is not 2 (PKCS#7 signed data)");
    CheckPkcs7Header(ReadPeBytes(image, position + CertificateHeaderSize,
                            certificate.Length - CertificateHeaderSize, "a certificate"),
                     where);
    signature.Certificates.push_back(certificate);
    // Each entry starts on an 8-byte boundary.
    position += (uint64_t(certificate.Length) + 7) & ~uint64_t(7);
  }
}

}  // namespace

void ReadPeSignature(TCustomFile& image, uint64_t dataEnd, TPeSignature& signature) {
  signature = TPeSignature();
  ReadDirectoryEntry(image, signature);
  if (signature.TableOffset == 0 && signature.TableSize == 0) return;
  signature.Present = true;
  CheckPlace(signature, dataEnd, image.GetSize());
  ReadCertificates(image, signature);
  signature.ComputedChecksum = ComputePeChecksum(image, signature.ChecksumOffset);
  signature.ChecksumComputed = true;
  // Signing tools write the checksum of the signed file; 0 means none.
  if (signature.StoredChecksum != 0 && signature.StoredChecksum != signature.ComputedChecksum)
    Fault("the PE checksum is " + HexNumber(signature.StoredChecksum, 8) + ", the file's is " +
          HexNumber(signature.ComputedChecksum, 8) + ": the file was changed after it was signed");
}

uint32_t ComputePeChecksum(TCustomFile& image, uint64_t checksumOffset) {
  // Carries are folded back in at the end: with 64 bits they cannot overflow
  // for any file below 2^48 bytes, and the one's-complement sum is the same.
  uint64_t sum = 0;
  std::vector<uint8_t> piece(ChecksumPieceSize);  // even, so words never straddle pieces
  const uint64_t size = image.GetSize();
  image.Seek(0);
  for (uint64_t at = 0; at < size; at += ChecksumPieceSize) {
    const uint32_t count = uint32_t(std::min<uint64_t>(ChecksumPieceSize, size - at));
    image.ReadFully(piece.data(), count);
    for (uint64_t field = checksumOffset; field < checksumOffset + 4; ++field)
      if (field >= at && field < at + count) piece[field - at] = 0;
    uint32_t i = 0;
    for (; i + 1 < count; i += 2) sum += ReadLE16(&piece[i]);
    if (i < count) sum += piece[i];
  }
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return uint32_t(sum + size);
}
