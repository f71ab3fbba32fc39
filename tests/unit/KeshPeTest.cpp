// kesh's PE headers, its resource lookup and the patching of the offset
// table, on small images built here: found, missing, wrong size, several
// languages, and malformed images refused with a reason instead of read
// out of bounds.

#include <gtest/gtest.h>

#include "ErrorText.h"
#include "SamplePe.h"

#include <string.h>

#include <functional>
#include <stdexcept>

#include "data/SetupWriter.h"
#include "support/Base.h"
#include "support/MemoryFile.h"
#include "tools/kesh/pack/Pack.h"
#include "tools/kesh/pe/PeImage.h"
#include "tools/kesh/pe/PeResource.h"

namespace {

// Builds small PE images in memory, changes chosen bytes, and checks what the header reader, the
// resource lookup and the patcher make of them. FindTable wraps an image in a memory file and
// looks up RT_RCDATA 11111, so the lookup, patch and malformed-image tests go the same way into
// the tested code. Each case starts from a fresh image of BuildSamplePe and spoils it in place.
// The byte offsets used for that are literals, so a change to the layout of the sample image has
// to be followed here.
std::vector<uint8_t> Filled(size_t size, uint8_t value) { return std::vector<uint8_t>(size, value); }

std::vector<TPeResourceData> FindTable(const std::vector<uint8_t>& image) {
  TMemoryFile file(image);
  return FindPeResource(file, PeResourceTypeRcData, 11111);
}

TEST(KeshPeResource, FindsTheDataAmongOtherResources) {
  // Two neighbours share one key with the resource sought: 11110 has its type, and type 3 has its
  // id. Each resource has its own fill byte, so 0x33 in the data proves that the right one was
  // found.
  const std::vector<uint8_t> image = BuildSamplePe({{24, 1, 0x0409, Filled(300, 0x11)},
                                                    {10, 11110, 0x0409, Filled(44, 0x22)},
                                                    {10, 11111, 0x0409, Filled(44, 0x33)},
                                                    {3, 11111, 0x0409, Filled(44, 0x44)}},
                                                   512);
  const std::vector<TPeResourceData> found = FindTable(image);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].Size, 44u);
  EXPECT_EQ(found[0].LanguageId, 0x0409u);
  // This has to stop the test on failure, as the loop below would otherwise read past the end of
  // the image.
  ASSERT_LE(found[0].FileOffset + 44, image.size());
  for (size_t i = 0; i < 44; ++i) ASSERT_EQ(image[found[0].FileOffset + i], 0x33) << i;
}

TEST(KeshPeResource, MissingResourceGivesNothing) {
  // Three ways to be missing: no resource at all, the right type with another id, and the right id
  // under another type.
  EXPECT_TRUE(FindTable(BuildSamplePe({})).empty());
  EXPECT_TRUE(FindTable(BuildSamplePe({{10, 11112, 0x0409, Filled(44, 1)}})).empty());
  EXPECT_TRUE(FindTable(BuildSamplePe({{6, 11111, 0x0409, Filled(44, 1)}})).empty());
}

TEST(KeshPeResource, PatchWritesTheTableIntoEveryLanguage) {
  std::vector<uint8_t> image = BuildSamplePe(
      {{10, 11111, 0x0409, Filled(44, 0)}, {10, 11111, 0x0407, Filled(44, 0)}}, 64);
  const std::vector<uint8_t> original = image;
  TLoaderOffsetTable table;
  memcpy(table.Signature, LoaderOffsetTableSignature, 12);
  table.Version = 1;
  table.TotalSize = 0x01020304;
  table.TableCrc = 0xA1B2C3D4;
  PatchOffsetTable(image, table, "loader.exe");
  uint8_t expected[44];
  // The expected bytes come from WriteLoaderOffsetTable, so this test checks where the table lands
  // and not how its fields are laid out.
  WriteLoaderOffsetTable(table, expected);
  const std::vector<TPeResourceData> found = FindTable(image);
  ASSERT_EQ(found.size(), 2u);
  size_t changed = 0;
  for (size_t i = 0; i < image.size(); ++i) changed += image[i] != original[i];
  for (const TPeResourceData& copy : found)
    EXPECT_EQ(memcmp(image.data() + copy.FileOffset, expected, 44), 0);
  // Two copies of 44 bytes make 88. It is a limit and not an exact count, because a zero byte of
  // the table equals the zero filler it replaces and is not counted.
  EXPECT_LE(changed, 88u) << "nothing outside the two copies changes";
  EXPECT_EQ(image.size(), original.size());
}

TEST(KeshPeResource, PatchRefusesAMissingOrWrongSizedTable) {
  std::vector<uint8_t> none = BuildSamplePe({{10, 1, 0x0409, Filled(44, 0)}});
  EXPECT_EQ(ErrorOf([&] { PatchOffsetTable(none, {}, "ldr.exe"); }),
            "ldr.exe: has no RT_RCDATA resource 11111 (the offset table)");
  // 43 and 45 miss the size by one on either side, and 88 is twice the size, so neither a check
  // for at least 44 bytes nor one for a multiple of 44 would pass.
  for (size_t size : {0, 43, 45, 88}) {
    std::vector<uint8_t> image = BuildSamplePe({{10, 11111, 0x0409, Filled(size, 0)}});
    EXPECT_EQ(ErrorOf([&] { PatchOffsetTable(image, {}, "ldr.exe"); }),
              "ldr.exe: RT_RCDATA resource 11111 is " + std::to_string(size) +
                  " bytes long, not 44");
  }
}

struct Malformation {
  // Becomes the last part of the test's name, so it has to be unique and made of letters and
  // digits only.
  const char* Name;
  std::function<void(std::vector<uint8_t>&)> Apply;
  const char* Reason;  // part of the error text
};

class KeshMalformedPe : public testing::TestWithParam<Malformation> {};

TEST_P(KeshMalformedPe, IsRefusedWithItsReason) {
  std::vector<uint8_t> image = BuildSamplePe({{10, 11111, 0x0409, Filled(44, 0)}});
  GetParam().Apply(image);
  const std::string error = ErrorOf([&] { FindTable(image); });
  EXPECT_NE(error.find(GetParam().Reason), std::string::npos) << error;
}

// Offsets in the sample image: PE header at 0x40, optional header at 0x58,
// section table at 0x138, resource data at 0x200 (RVA 0x1000).
INSTANTIATE_TEST_SUITE_P(
    Images, KeshMalformedPe,
    testing::Values(
        Malformation{"Empty", [](auto& b) { b.clear(); }, "DOS header"},
        Malformation{"NoMz", [](auto& b) { b[0] = 'Z'; }, "no MZ signature"},
        Malformation{"PeOffsetBeyondFile", [](auto& b) { b[0x3F] = 0x7F; }, "PE header"},
        Malformation{"NoPeSignature", [](auto& b) { b[0x41] = 'X'; }, "no PE signature"},
        Malformation{"BadMagic", [](auto& b) { b[0x58] = 0x07; }, "magic"},
        Malformation{"SectionTableBeyondFile", [](auto& b) { b[0x47] = 0xFF; }, "section table"},
        Malformation{"SectionRawOffsetBeyondFile", [](auto& b) { b[0x138 + 23] = 0x40; },
                     "beyond the end of the file"},
        Malformation{"DirectoryCountHuge",
                     [](auto& b) {
                       // With the type changed from 10 to 11 the lookup cannot stop at the real
                       // entry and has to go on into the entries that are only claimed.
                       b[0x200 + 16] = 11;  // the type sought is not the first entry
                       // These two bytes are the directory's count of id entries, now 0xFFFF:
                       // 65535 entries of 8 bytes would need 524280 bytes after the 16-byte
                       // directory header.
                       b[0x200 + 14] = 0xFF;
                       b[0x200 + 15] = 0xFF;
                     },
                     "raw data"},
        Malformation{"TypeEntryNotADirectory", [](auto& b) { b[0x200 + 23] = 0; },
                     "not a directory"},
        Malformation{"DataBeyondSection",
                     [](auto& b) {
                       // The data entry's size, after three directories of 24 bytes.
                       b[0x200 + 72 + 7] = 0x10;
                     },
                     "resource's data"}),
    [](const testing::TestParamInfo<Malformation>& info) { return info.param.Name; });

// Offsets in the sample image as above; the data directory at 0x58 + 96.
TEST(KeshPeHeaders, TellWhyAFileIsNoImageAndReadWhatItHas) {
  // The short files miss their limit by one byte: 63 of the 64 bytes of a DOS header, and 23 of
  // the 24 that the PE signature (4) and the file header (20) take from 0x40 on.
  const struct {
    const char* Name;
    std::function<void(std::vector<uint8_t>&)> Apply;
    TPeFault Fault;
  } cases[] = {
      {"a PE image", [](auto&) {}, TPeFault::None},
      {"shorter than a DOS header", [](auto& b) { b.resize(63); }, TPeFault::NoDosHeader},
      {"no MZ", [](auto& b) { b[1] = 'X'; }, TPeFault::NoMz},
      {"a PE header past the end", [](auto& b) { b.resize(0x40 + 23); }, TPeFault::NoPeHeader},
      {"no PE signature", [](auto& b) { b[0x42] = 1; }, TPeFault::NoPeSignature},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<uint8_t> image = BuildSamplePe({});
    c.Apply(image);
    TMemoryFile file(image);
    const TPeHeaders headers = ReadPeFileHeader(file);
    EXPECT_EQ(headers.Fault, c.Fault);
    if (c.Fault != TPeFault::None) {
      // ReadPeFileHeader returns the fault as a value, while ReadPeHeaders raises it as an error
      // with the same text behind a prefix.
      EXPECT_EQ(ErrorOf([&] { ReadPeHeaders(file); }), "not a valid PE image: " + PeFaultText(headers));
      continue;
    }
    EXPECT_EQ(headers.PeOffset, 0x40u);
    EXPECT_EQ(headers.Machine, 0x14C);
    EXPECT_EQ(headers.Characteristics, 0x0102);
    const TPeHeaders full = ReadPeHeaders(file);
    EXPECT_EQ(full.Magic, 0x10B);
    EXPECT_EQ(full.ChecksumOffset, 0x58u + 64);
    EXPECT_EQ(full.Directory(PeResourceDirectory).Address, 0x1000u);
    // Index 16 is one past the last of the 16 entries; asking for it gives an empty entry.
    EXPECT_EQ(full.Directory(16).Size, 0u);
  }
}

TEST(KeshPeHeaders, TakeOnlyTheDirectoryEntriesTheHeaderHolds) {
  // (NumberOfRvaAndSizes, SizeOfOptionalHeader): entry 2, the resources,
  // is there only when both reach it.
  const struct {
    uint32_t Count;
    uint16_t OptionalSize;
    // The smaller of Count and the whole 8-byte entries that fit after the first 96 bytes of the
    // optional header: 224 leaves room for (224 - 96) / 8 = 16, and 96 + 20 for 2, the remaining 4
    // bytes being no entry.
    size_t Entries;
  } cases[] = {{16, 224, 16}, {2, 224, 2}, {3, 224, 3}, {0xFFFFFFFF, 224, 16}, {16, 96 + 20, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Count);
    std::vector<uint8_t> image = BuildSamplePe({{10, 11111, 0x0409, Filled(44, 0)}});
    WriteLE32(&image[0x58 + 92], c.Count);
    // The section table follows the optional header, so a size of 116 also moves its expected
    // place to 0x58 + 116 = 0xCC. Only the directories are checked here.
    WriteLE16(&image[0x54], c.OptionalSize);
    TMemoryFile file(image);
    const TPeHeaders headers = ReadPeHeaders(file);
    EXPECT_EQ(headers.Directories.size(), c.Entries);
    EXPECT_EQ(headers.Directory(PeResourceDirectory).Address, c.Entries > 2 ? 0x1000u : 0u);
  }
}

}  // namespace
