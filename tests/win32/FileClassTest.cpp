// TFile on real files under Wine: 64-bit sizes and positions on a sparse
// file, short reads, sizing a new file, and the texts of EFileError.

#include "TestHelpers.h"
#include "support/win32/CmnFunc2.h"
#include "support/win32/FileClass.h"
#include "support/Win32.h"

namespace {

class FileClassTest : public testing::Test {
protected:
  TTestDirectory Directory{"FileClass"};
};

const uint64_t FourGiB = 0x100000000ull;

// FILE_STANDARD_INFO of a file, read through GetFileInformationByHandleEx
// (looked up at run time: the import library of the target may lack it).
struct TStandardInfo {
  LARGE_INTEGER AllocationSize, EndOfFile;
  DWORD NumberOfLinks;
  BOOLEAN DeletePending, Directory;
};

std::optional<TStandardInfo> ReadStandardInfo(const Text& path) {
  using TGetInfo = BOOL(WINAPI*)(HANDLE, int, void*, DWORD);
  const auto getInfo = reinterpret_cast<TGetInfo>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetFileInformationByHandleEx")));
  TUniqueFileHandle file(CreateFileA(path.CStr(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                     OPEN_EXISTING, 0, nullptr));
  TStandardInfo info = {};
  if (!getInfo || !file.Valid() || !getInfo(file.Get(), 1 /* FileStandardInfo */, &info, sizeof info))
    return std::nullopt;
  return info;
}

}  // namespace

TEST_F(FileClassTest, SizesAndPositionsAboveFourGiBOnASparseFile) {
  const Text path = Directory.Path("sparse.bin");
  {
    TFile file(path, FileDisposition::CreateNew, FileAccess::AccessReadWrite,
               FileSharing::ShareNone);
    file.Seek(FourGiB);
    file.Truncate();
    EXPECT_EQ(file.GetSize(), FourGiB);  // high half 1, low half 0

    // A low half of 0xFFFFFFFF is a valid position, not an error.
    file.Seek(FourGiB + 0xFFFFFFFFull);
    EXPECT_EQ(file.GetPosition(), FourGiB + 0xFFFFFFFFull);
    file.Seek(FourGiB - 1);
    EXPECT_EQ(file.GetPosition(), FourGiB - 1);
    const uint8_t marker[2] = {0x5A, 0xA5};
    file.Write(marker, 2);
    EXPECT_EQ(file.GetPosition(), FourGiB + 1);
    EXPECT_EQ(file.GetSize(), FourGiB + 1);

    file.Seek(FourGiB - 1);
    uint8_t back[4] = {};
    EXPECT_EQ(file.Read(back, 4), 2u);
    EXPECT_EQ(back[0], 0x5A);
    EXPECT_EQ(back[1], 0xA5);
  }
  // Wine on Linux leaves the gap unallocated: the file costs next to nothing
  // (Wine reports the blocks in use as the allocation size).
  const std::optional<TStandardInfo> info = ReadStandardInfo(path);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(uint64_t(info->EndOfFile.QuadPart), FourGiB + 1);
  EXPECT_LT(uint64_t(info->AllocationSize.QuadPart), 16ull << 20);
}

TEST_F(FileClassTest, ReadAtTheEndGivesZeroAndReadFullyRaises38) {
  TFile file(Directory.Path("short.bin"), FileDisposition::CreateAlways,
             FileAccess::AccessReadWrite, FileSharing::ShareNone);
  file.Write("abc", 3);
  uint8_t buffer[8] = {};
  EXPECT_EQ(file.Read(buffer, sizeof buffer), 0u);
  file.ReadFully(buffer, 0);  // nothing wanted, nothing raised

  const auto atTheEnd = Raised<EFileError>([&] { file.ReadFully(buffer, 1); });
  ASSERT_TRUE(atTheEnd.has_value());
  EXPECT_EQ(atTheEnd->ErrorCode, 38u);
  EXPECT_EQ(atTheEnd->Message(), SystemErrorText(38));
  EXPECT_FALSE(atTheEnd->Message().Empty());

  // A short read keeps the bytes that arrived and moves past them.
  file.Seek32(1);
  const auto shortRead = Raised<EFileError>([&] { file.ReadFully(buffer, 4); });
  ASSERT_TRUE(shortRead.has_value());
  EXPECT_EQ(shortRead->ErrorCode, 38u);
  EXPECT_EQ(Text(reinterpret_cast<char*>(buffer), 2), Text("bc"));
  EXPECT_EQ(file.GetPosition(), 3u);
}

TEST_F(FileClassTest, Seek32WidensWithoutSign) {
  TFile file(Directory.Path("seek.bin"), FileDisposition::CreateAlways,
             FileAccess::AccessReadWrite, FileSharing::ShareNone);
  file.Seek32(0x80000000u);
  EXPECT_EQ(file.GetPosition(), 0x80000000ull);
  file.Seek32(0xFFFFFFFFu);
  EXPECT_EQ(file.GetPosition(), 0xFFFFFFFFull);
  EXPECT_EQ(file.GetSize(), 0u);  // seeking past the end writes nothing
}

TEST_F(FileClassTest, SeekTruncateSeekSizesANewFile) {
  const Text path = Directory.Path("sized.bin");
  {
    TFile file(path, FileDisposition::CreateAlways, FileAccess::AccessWrite,
               FileSharing::ShareNone);
    file.Seek32(100000);
    file.Truncate();
    file.Seek32(0);
    EXPECT_EQ(file.GetSize(), 100000u);
    EXPECT_EQ(file.GetPosition(), 0u);
    file.Write("xyz", 3);
  }
  {
    TFile reopened(path, FileDisposition::OpenExisting, FileAccess::AccessRead,
                   FileSharing::ShareRead);
    EXPECT_EQ(reopened.GetSize(), 100000u);
    char head[4] = {};
    reopened.ReadFully(head, 4);
    EXPECT_EQ(Text(head, 4), Text("xyz\0", 4));
  }

  // Truncating at a smaller position shortens the file.
  TFile again(path, FileDisposition::OpenExisting, FileAccess::AccessReadWrite,
              FileSharing::ShareRead);
  again.Seek32(2);
  again.Truncate();
  EXPECT_EQ(again.GetSize(), 2u);
}

TEST_F(FileClassTest, OpeningAMissingFileRaisesError2WithoutAPeriod) {
  // CurrentExceptionText reads the exception being handled: checked inside
  // the handler.
  bool raised = false;
  try {
    TFile(Directory.Path("missing.bin"), FileDisposition::OpenExisting, FileAccess::AccessRead,
          FileSharing::ShareRead);
  } catch (const EFileError& error) {
    raised = true;
    EXPECT_EQ(error.ErrorCode, 2u);
    EXPECT_EQ(error.Message(), SystemErrorText(2));
    ASSERT_FALSE(error.Message().Empty());
    EXPECT_NE(error.Message()[error.Message().Length() - 1], '.');
    EXPECT_EQ(CurrentExceptionText(), error.Message() + Text("."));
  }
  EXPECT_TRUE(raised);

  // CreateNew on an existing file: the system's number, not a fixed one.
  TFile first(Directory.Path("exists.bin"), FileDisposition::CreateNew, FileAccess::AccessWrite,
              FileSharing::ShareNone);
  const auto exists = Raised<EFileError>([&] {
    TFile(Directory.Path("exists.bin"), FileDisposition::CreateNew, FileAccess::AccessWrite,
          FileSharing::ShareNone);
  });
  ASSERT_TRUE(exists.has_value());
  EXPECT_EQ(exists->ErrorCode, DWORD(ERROR_FILE_EXISTS));
}

TEST_F(FileClassTest, WriteOnAReadOnlyFileRaisesTheSystemError) {
  const Text path = Directory.Path("ro.bin");
  {
    TFile create(path, FileDisposition::CreateAlways, FileAccess::AccessWrite,
                 FileSharing::ShareNone);
  }
  TFile file(path, FileDisposition::OpenExisting, FileAccess::AccessRead, FileSharing::ShareRead);
  const auto error = Raised<EFileError>([&] { file.Write("a", 1); });
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->ErrorCode, DWORD(ERROR_ACCESS_DENIED));
  EXPECT_EQ(error->Message(), SystemErrorText(ERROR_ACCESS_DENIED));
  EXPECT_EQ(file.GetSize(), 0u);  // the object stays usable
}

TEST_F(FileClassTest, UnknownErrorNumbersGiveTheSignedFallbackText) {
  EXPECT_EQ(SystemErrorText(0xE0000001u), Text());
  bool raised = false;
  try {
    RaiseFileError(0xE0000001u);
  } catch (const EFileError& error) {
    raised = true;
    EXPECT_EQ(error.Message(), Text("File I/O error -536870911"));
    EXPECT_EQ(error.ErrorCode, 0xE0000001u);
    EXPECT_EQ(CurrentExceptionText(), Text("File I/O error -536870911."));
  }
  EXPECT_TRUE(raised);

  const auto positive = Raised<EFileError>([] { RaiseFileError(0x7FFFFF00u); });
  ASSERT_TRUE(positive.has_value());
  EXPECT_EQ(positive->Message(), Text("File I/O error 2147483392"));
  EXPECT_EQ(CurrentExceptionText(), Text("[ExceptObject=nil]"));
}
