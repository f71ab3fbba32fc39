// TFile on real files under Wine: 64-bit sizes and positions on a sparse
// file, short reads, sizing a new file, and the texts of EFileError.

#include "WinTest.h"
#include "support/CmnFunc2.h"
#include "support/FileClass.h"
#include "support/Win32.h"

Text MakeTestDirectory(const char* name);
void RemoveTree(const Text& directory);

namespace {

struct TFileFixture {
  Text Directory = MakeTestDirectory("FileClass");
  Text Path(const char* name) const { return Directory + Text("\\") + Text(name); }
  ~TFileFixture() { RemoveTree(Directory); }
};

const uint64_t FourGiB = 0x100000000ull;

// The bytes the file takes on disk; all ones when that cannot be read.
uint64_t AllocatedBytes(const Text& path) {
  struct TStandardInfo {  // FILE_STANDARD_INFO
    LARGE_INTEGER AllocationSize, EndOfFile;
    DWORD NumberOfLinks;
    BOOLEAN DeletePending, Directory;
  } info = {};
  using TGetInfo = BOOL(WINAPI*)(HANDLE, int, void*, DWORD);
  const auto getInfo = reinterpret_cast<TGetInfo>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetFileInformationByHandleEx")));
  TUniqueFileHandle file(CreateFileA(path.CStr(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                     OPEN_EXISTING, 0, nullptr));
  if (!getInfo || !file.Valid() || !getInfo(file.Get(), 1 /* FileStandardInfo */, &info, sizeof info))
    return ~0ull;
  CHECK_EQ(uint64_t(info.EndOfFile.QuadPart), FourGiB + 1);
  return uint64_t(info.AllocationSize.QuadPart);
}

}  // namespace

WIN_TEST(FileClassTest, SizesAndPositionsAboveFourGiBOnASparseFile) {
  TFileFixture fixture;
  const Text path = fixture.Path("sparse.bin");
  {
    TFile file(path, FileDisposition::CreateNew, FileAccess::AccessReadWrite,
               FileSharing::ShareNone);
    file.Seek(FourGiB);
    file.Truncate();
    CHECK_EQ(file.GetSize(), FourGiB);  // high half 1, low half 0

    // A low half of 0xFFFFFFFF is a valid position, not an error.
    file.Seek(FourGiB + 0xFFFFFFFFull);
    CHECK_EQ(file.GetPosition(), FourGiB + 0xFFFFFFFFull);
    file.Seek(FourGiB - 1);
    CHECK_EQ(file.GetPosition(), FourGiB - 1);
    const uint8_t marker[2] = {0x5A, 0xA5};
    file.Write(marker, 2);
    CHECK_EQ(file.GetPosition(), FourGiB + 1);
    CHECK_EQ(file.GetSize(), FourGiB + 1);

    file.Seek(FourGiB - 1);
    uint8_t back[4] = {};
    CHECK_EQ(file.Read(back, 4), 2u);
    CHECK_EQ(back[0], 0x5A);
    CHECK_EQ(back[1], 0xA5);
  }
  // Wine on Linux leaves the gap unallocated: the file costs next to nothing
  // (Wine reports the blocks in use as the allocation size).
  CHECK(AllocatedBytes(path) < 16u << 20);
}

WIN_TEST(FileClassTest, ReadAtTheEndGivesZeroAndReadFullyRaises38) {
  TFileFixture fixture;
  TFile file(fixture.Path("short.bin"), FileDisposition::CreateAlways,
             FileAccess::AccessReadWrite, FileSharing::ShareNone);
  file.Write("abc", 3);
  uint8_t buffer[8] = {};
  CHECK_EQ(file.Read(buffer, sizeof buffer), 0u);
  file.ReadFully(buffer, 0);  // nothing wanted, nothing raised
  CHECK_RAISES(file.ReadFully(buffer, 1), EFileError, error, {
    CHECK_EQ(error.ErrorCode, 38u);
    CHECK_EQ(error.Message(), SystemErrorText(38));
    CHECK(!error.Message().Empty());
  });

  // A short read keeps the bytes that arrived and moves past them.
  file.Seek32(1);
  CHECK_RAISES(file.ReadFully(buffer, 4), EFileError, error, CHECK_EQ(error.ErrorCode, 38u));
  CHECK_EQ(Text(reinterpret_cast<char*>(buffer), 2), Text("bc"));
  CHECK_EQ(file.GetPosition(), 3u);
}

WIN_TEST(FileClassTest, Seek32WidensWithoutSign) {
  TFileFixture fixture;
  TFile file(fixture.Path("seek.bin"), FileDisposition::CreateAlways,
             FileAccess::AccessReadWrite, FileSharing::ShareNone);
  file.Seek32(0x80000000u);
  CHECK_EQ(file.GetPosition(), 0x80000000ull);
  file.Seek32(0xFFFFFFFFu);
  CHECK_EQ(file.GetPosition(), 0xFFFFFFFFull);
  CHECK_EQ(file.GetSize(), 0u);  // seeking past the end writes nothing
}

WIN_TEST(FileClassTest, SeekTruncateSeekSizesANewFile) {
  TFileFixture fixture;
  const Text path = fixture.Path("sized.bin");
  {
    TFile file(path, FileDisposition::CreateAlways, FileAccess::AccessWrite,
               FileSharing::ShareNone);
    file.Seek32(100000);
    file.Truncate();
    file.Seek32(0);
    CHECK_EQ(file.GetSize(), 100000u);
    CHECK_EQ(file.GetPosition(), 0u);
    file.Write("xyz", 3);
  }
  {
    TFile reopened(path, FileDisposition::OpenExisting, FileAccess::AccessRead,
                   FileSharing::ShareRead);
    CHECK_EQ(reopened.GetSize(), 100000u);
    char head[4] = {};
    reopened.ReadFully(head, 4);
    CHECK_EQ(Text(head, 4), Text("xyz\0", 4));
  }

  // Truncating at a smaller position shortens the file.
  TFile again(path, FileDisposition::OpenExisting, FileAccess::AccessReadWrite,
              FileSharing::ShareRead);
  again.Seek32(2);
  again.Truncate();
  CHECK_EQ(again.GetSize(), 2u);
}

WIN_TEST(FileClassTest, OpeningAMissingFileRaisesError2WithoutAPeriod) {
  TFileFixture fixture;
  CHECK_RAISES(TFile(fixture.Path("missing.bin"), FileDisposition::OpenExisting,
                     FileAccess::AccessRead, FileSharing::ShareRead),
               EFileError, error, {
                 CHECK_EQ(error.ErrorCode, 2u);
                 CHECK_EQ(error.Message(), SystemErrorText(2));
                 CHECK(!error.Message().Empty());
                 CHECK(error.Message()[error.Message().Length() - 1] != '.');
                 CHECK_EQ(CurrentExceptionText(), error.Message() + Text("."));
               });
  // CreateNew on an existing file: the system's number, not a fixed one.
  TFile first(fixture.Path("exists.bin"), FileDisposition::CreateNew, FileAccess::AccessWrite,
              FileSharing::ShareNone);
  CHECK_RAISES(TFile(fixture.Path("exists.bin"), FileDisposition::CreateNew,
                     FileAccess::AccessWrite, FileSharing::ShareNone),
               EFileError, error, CHECK_EQ(error.ErrorCode, DWORD(ERROR_FILE_EXISTS)));
}

WIN_TEST(FileClassTest, WriteOnAReadOnlyFileRaisesTheSystemError) {
  TFileFixture fixture;
  const Text path = fixture.Path("ro.bin");
  { TFile create(path, FileDisposition::CreateAlways, FileAccess::AccessWrite, FileSharing::ShareNone); }
  TFile file(path, FileDisposition::OpenExisting, FileAccess::AccessRead, FileSharing::ShareRead);
  CHECK_RAISES(file.Write("a", 1), EFileError, error, {
    CHECK_EQ(error.ErrorCode, DWORD(ERROR_ACCESS_DENIED));
    CHECK_EQ(error.Message(), SystemErrorText(ERROR_ACCESS_DENIED));
  });
  CHECK_EQ(file.GetSize(), 0u);  // the object stays usable
}

WIN_TEST(FileClassTest, UnknownErrorNumbersGiveTheSignedFallbackText) {
  CHECK_EQ(SystemErrorText(0xE0000001u), Text());
  CHECK_RAISES(TCustomFile::RaiseFileError(0xE0000001u), EFileError, error, {
    CHECK_EQ(error.Message(), Text("File I/O error -536870911"));
    CHECK_EQ(error.ErrorCode, 0xE0000001u);
    CHECK_EQ(CurrentExceptionText(), Text("File I/O error -536870911."));
  });
  CHECK_RAISES(TCustomFile::RaiseFileError(0x7FFFFF00u), EFileError, error,
               CHECK_EQ(error.Message(), Text("File I/O error 2147483392")));
  CHECK_EQ(CurrentExceptionText(), Text("[ExceptObject=nil]"));
}
