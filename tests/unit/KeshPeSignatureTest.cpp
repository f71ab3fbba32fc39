// kesh's reading of a PE file's certificate table and checksum, on small
// images built here with a certificate table appended the way signing
// tools append it: unsigned files, sound tables, and each kind of damage
// named exactly.

#include <gtest/gtest.h>

#include "SamplePe.h"

#include <stdio.h>

#include <functional>
#include <stdexcept>

#include "support/Base.h"
#include "support/MemoryFile.h"
#include "tools/kesh/pe/PeSignature.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The sample image's optional header starts at 0x58 (SamplePe.cpp).
constexpr size_t ChecksumAt = 0x58 + 64;
constexpr size_t CertificateEntryAt = 0x58 + 96 + 4 * 8;

// One WIN_CERTIFICATE holding a DER SEQUENCE of `content` bytes (long-form
// length), padded to 8; returns its length without the padding.
uint32_t AppendCertificate(Bytes& image, uint32_t content, uint16_t revision = 0x0200,
                           uint16_t type = 2) {
  const size_t at = image.size();
  const uint32_t length = 8 + 4 + content;
  image.resize(at + ((length + 7) & ~7u), 0);
  WriteLE32(&image[at], length);
  WriteLE16(&image[at + 4], revision);
  WriteLE16(&image[at + 6], type);
  image[at + 8] = 0x30;
  image[at + 9] = 0x82;
  image[at + 10] = uint8_t(content >> 8);
  image[at + 11] = uint8_t(content);
  for (uint32_t i = 0; i < content; ++i) image[at + 12 + i] = uint8_t(i * 7);
  return length;
}

void SetEntry(Bytes& image, uint32_t offset, uint32_t size) {
  WriteLE32(&image[CertificateEntryAt], offset);
  WriteLE32(&image[CertificateEntryAt + 4], size);
}

void StoreChecksum(Bytes& image) {
  TMemoryFile copy(image);
  WriteLE32(&image[ChecksumAt], ComputePeChecksum(copy, ChecksumAt));
}

// The layout every case starts from: the data a signature must follow ends
// at 1280, where one certificate of 44 bytes (48 with padding) begins.
struct Signed {
  Bytes Image;
  uint64_t DataEnd = 0;
};

Signed SoundSignedSample() {
  Signed sample;
  sample.Image = BuildSamplePe({{10, 11111, 0x0409, Bytes(44)}}, 0x100);
  sample.DataEnd = sample.Image.size();
  AppendCertificate(sample.Image, 32);
  SetEntry(sample.Image, uint32_t(sample.DataEnd), 48);
  StoreChecksum(sample.Image);
  return sample;
}

TPeSignature Read(const Signed& sample) {
  TPeSignature signature;
  TMemoryFile copy(sample.Image);
  ReadPeSignature(copy, sample.DataEnd, signature);
  return signature;
}

TEST(KeshPeSignature, UnsignedImagesAreNoFault) {
  Bytes image = BuildSamplePe({{10, 11111, 0x0409, Bytes(44)}}, 64);
  TPeSignature signature = Read({image, image.size()});
  EXPECT_FALSE(signature.Present);
  // An optional header with only four data directories has no entry 4.
  WriteLE32(&image[0x58 + 92], 4);
  WriteLE32(&image[CertificateEntryAt], 1280);
  signature = Read({image, image.size()});
  EXPECT_FALSE(signature.Present);
}

TEST(KeshPeSignature, ReadsTheTableAndItsCertificates) {
  Signed sample = SoundSignedSample();
  TPeSignature signature = Read(sample);
  EXPECT_TRUE(signature.Present);
  EXPECT_EQ(signature.TableOffset, 1280u);
  EXPECT_EQ(signature.TableSize, 48u);
  ASSERT_EQ(signature.Certificates.size(), 1u);
  EXPECT_EQ(signature.Certificates[0].FileOffset, 1280u);
  EXPECT_EQ(signature.Certificates[0].Length, 44u);
  EXPECT_EQ(signature.Certificates[0].Revision, 0x0200);
  EXPECT_EQ(signature.Certificates[0].Type, PeCertificateTypePkcsSignedData);
  EXPECT_TRUE(signature.ChecksumComputed);
  EXPECT_EQ(signature.StoredChecksum, signature.ComputedChecksum);
  EXPECT_NE(signature.StoredChecksum, 0u);

  // A second entry of the old revision, starting on the next 8-byte
  // boundary, and no checksum written: still sound.
  AppendCertificate(sample.Image, 13, 0x0100);
  SetEntry(sample.Image, 1280, uint32_t(sample.Image.size() - 1280));
  WriteLE32(&sample.Image[ChecksumAt], 0);
  signature = Read(sample);
  ASSERT_EQ(signature.Certificates.size(), 2u);
  EXPECT_EQ(signature.Certificates[1].FileOffset, 1328u);
  EXPECT_EQ(signature.Certificates[1].Length, 25u);
  EXPECT_EQ(signature.Certificates[1].Revision, 0x0100);
}

struct SignatureDamage {
  const char* Name;
  std::function<void(Signed&)> Apply;
  const char* Reason;  // exact; "{CHECKSUMS}" stands for the two checksums
  size_t CertificatesRead;
};

class KeshPeSignatureDamage : public testing::TestWithParam<SignatureDamage> {};

TEST_P(KeshPeSignatureDamage, NamesTheFault) {
  Signed sample = SoundSignedSample();
  GetParam().Apply(sample);
  TPeSignature signature;
  std::string reason;
  try {
    TMemoryFile copy(sample.Image);
    ReadPeSignature(copy, sample.DataEnd, signature);
  } catch (const std::runtime_error& error) {
    reason = error.what();
  }
  std::string expected = GetParam().Reason;
  const size_t at = expected.find("{CHECKSUMS}");
  if (at != std::string::npos) {
    char checksums[64];
    snprintf(checksums, sizeof checksums, "0x%08X, the file's is 0x%08X", signature.StoredChecksum,
             signature.ComputedChecksum);
    expected.replace(at, 11, checksums);
  }
  EXPECT_EQ(reason, expected);
  EXPECT_TRUE(signature.Present) << "the table's place stays known";
  EXPECT_EQ(signature.Certificates.size(), GetParam().CertificatesRead);
}

// Each change is followed by a fresh checksum unless the checksum is the point.
SignatureDamage Case(const char* name, std::function<void(Signed&)> change, const char* reason,
                     size_t read = 0) {
  return {name,
          [change](Signed& sample) {
            change(sample);
            StoreChecksum(sample.Image);
          },
          reason, read};
}

INSTANTIATE_TEST_SUITE_P(
    Tables, KeshPeSignatureDamage,
    testing::Values(
        Case(
            "HalfEmptyEntry", [](Signed& s) { SetEntry(s.Image, 1280, 0); },
            "the certificate table's directory entry is half empty (file offset 1280, size 0)"),
        Case(
            "StartsBeforeTheData", [](Signed& s) { s.DataEnd = 1288; },
            "the certificate table (file offset 1280, 48 bytes) starts before the installer "
            "data ends at TotalSize 1288: sign the installer after packing, not the loader"),
        Case(
            "RunsPastTheEnd", [](Signed& s) { s.Image.resize(s.Image.size() - 8); },
            "the certificate table (file offset 1280, 48 bytes) runs past the end of the file "
            "(1320 bytes)"),
        Case(
            "BytesAfterIt", [](Signed& s) { s.Image.resize(s.Image.size() + 3, 0xEE); },
            "3 bytes follow the certificate table (file offset 1280, 48 bytes): the file was "
            "changed after it was signed"),
        Case(
            "NotOn8Bytes",
            [](Signed& s) {
              s.Image.insert(s.Image.begin() + 1280, 4, 0);
              SetEntry(s.Image, 1284, 48);
            },
            "the certificate table (file offset 1284, 48 bytes) does not start on an 8-byte "
            "boundary"),
        Case(
            "TooShortForAHeader",
            [](Signed& s) {
              s.Image.resize(1284);
              SetEntry(s.Image, 1280, 4);
            },
            "the certificate table (file offset 1280, 4 bytes) is too short for one "
            "certificate"),
        Case(
            "LengthBelowTheHeader", [](Signed& s) { WriteLE32(&s.Image[1280], 4); },
            "certificate 0 (file offset 1280): its length 4 does not fit in the certificate "
            "table"),
        Case(
            "LengthPastTheTable", [](Signed& s) { WriteLE32(&s.Image[1280], 49); },
            "certificate 0 (file offset 1280): its length 49 does not fit in the certificate "
            "table"),
        Case(
            "UnknownRevision", [](Signed& s) { WriteLE16(&s.Image[1284], 0x0300); },
            "certificate 0 (file offset 1280): revision 0x0300 is neither 0x0200 nor 0x0100"),
        Case(
            "X509Type", [](Signed& s) { WriteLE16(&s.Image[1286], 1); },
            "certificate 0 (file offset 1280): type 1 is not 2 (PKCS#7 signed data)"),
        Case(
            "NotASequence", [](Signed& s) { s.Image[1288] = 0x31; },
            "certificate 0 (file offset 1280): its data is not a PKCS#7 SEQUENCE"),
        Case(
            "MalformedDerLength", [](Signed& s) { s.Image[1289] = 0x80; },
            "certificate 0 (file offset 1280): its PKCS#7 SEQUENCE has a malformed length"),
        Case(
            "SequencePastTheCertificate", [](Signed& s) { s.Image[1291] = 33; },
            "certificate 0 (file offset 1280): its PKCS#7 SEQUENCE (37 bytes) runs past the "
            "certificate's length"),
        Case(
            "StrayBytes",
            [](Signed& s) {
              s.Image.resize(s.Image.size() + 4);
              SetEntry(s.Image, 1280, 52);
            },
            "4 stray bytes after the last certificate in the certificate table", 1),
        SignatureDamage{"ChangedAfterSigning", [](Signed& s) { s.Image[0x300] ^= 1; },
                        "the PE checksum is {CHECKSUMS}: the file was changed after it was "
                        "signed",
                        1}),
    [](const testing::TestParamInfo<SignatureDamage>& info) { return info.param.Name; });

// The checksum as Microsoft describes it: the carry folded back after every
// word; ComputePeChecksum folds once at the end, which must give the same.
uint32_t ReferenceChecksum(const Bytes& file, size_t fieldAt) {
  uint32_t sum = 0;
  for (size_t i = 0; i < file.size(); i += 2) {
    uint32_t word = 0;
    for (size_t k = 0; k < 2 && i + k < file.size(); ++k)
      if (i + k < fieldAt || i + k >= fieldAt + 4) word |= uint32_t(file[i + k]) << (8 * k);
    sum += word;
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  return sum + uint32_t(file.size());
}

TEST(KeshPeChecksum, KnownValues) {
  struct Vector {
    Bytes File;
    size_t FieldAt;
    uint32_t Checksum;
  };
  const Vector vectors[] = {
      {{}, 100, 0},
      {{0xFF}, 100, 0xFF + 1},  // an odd last byte is a word
      {{0x01, 0x00, 0x02, 0x00}, 100, 3 + 4},
      {{0xFF, 0xFF, 0x02, 0x00}, 100, 2 + 4},            // the carry comes back in
      {{0xAA, 0xBB, 0xCC, 0xDD, 0x01, 0x00}, 0, 1 + 6},  // the field counts as zero
      {{0x01, 0xAA, 0xBB, 0xCC, 0xDD, 0x00}, 1, 1 + 6},  // also off a word boundary
  };
  for (const Vector& vector : vectors) {
    TMemoryFile copy(vector.File);
    EXPECT_EQ(ComputePeChecksum(copy, vector.FieldAt), vector.Checksum)
        << vector.File.size() << " bytes, field at " << vector.FieldAt;
  }
}

TEST(KeshPeChecksum, MatchesTheReferenceAcrossPieces) {
  // Over 1 MiB, so the sum runs over several reads, with the field inside.
  Bytes file(3 * 1024 * 1024 + 333);
  uint32_t state = 99;
  for (uint8_t& byte : file) {
    state = state * 1103515245u + 12345u;
    byte = uint8_t(state >> 23);
  }
  TMemoryFile copy(file);
  for (size_t fieldAt : {size_t(0x98), size_t(1024 * 1024 - 2), file.size() - 4})
    EXPECT_EQ(ComputePeChecksum(copy, fieldAt), ReferenceChecksum(file, fieldAt)) << fieldAt;
}

}  // namespace
