// Unique names, the temporary directory and deletion with retries under
// Wine, with message templates of the test's own.

#include "TestHelpers.h"
#include "support/win32/CmnFunc2.h"
#include "support/win32/FileClass.h"
#include "support/win32/InstFunc.h"
#include "support/win32/PathFunc.h"
#include "support/win32/RedirFunc.h"
#include "support/Win32.h"

#include <string.h>

#include <optional>
#include <string>
#include <vector>

namespace {

const Text NoUniqueName("no free name in <%1>");
const Text CreateFailed("cannot make %1");
const Text ErrorReport("[%1|%2|%3]");
const TTempDirectoryTexts TempTexts{NoUniqueName, CreateFailed, ErrorReport};

bool NothingTaken(bool, const Text&) { return false; }

uint32_t TakenCalls = 0;
bool StartTried = false;
Text StartCandidate;
bool EverythingTaken(bool, const Text& path) {
  ++TakenCalls;
  if (path == StartCandidate) StartTried = true;
  return true;
}

}  // namespace

// A name's digits are five base-32 digits ("0".."9", "A".."V") of the low
// 25 bits of the value after the start.
TEST(InstFuncTest, NamesWriteFiveBase32Digits) {
  const struct {
    uint32_t Value;
    const char* Text;
  } cases[] = {{0, "00000"},         {31, "0000V"},          {32, "00010"},
               {0x1FFFFFF, "VVVVV"}, {0x2000000, "00000"}, {10, "0000A"},
               {0xFFFFFFFF, "VVVVV"}, {0x1234567, "I6HB7"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Value);
    EXPECT_EQ(MakeUniqueNameFrom(c.Value - 1, NothingTaken, false, "C:", "", NoUniqueName),
              Text("C:\\ke-") + Text(c.Text));
  }
}

TEST(InstFuncTest, GeneratorCoversTheWholeRangeAndRepeatsFromItsSeed) {
  SeedUniqueNames(12345);
  uint32_t buckets[32] = {};
  uint32_t first[4];
  uint32_t outside = 0;
  for (int i = 0; i < 20000; ++i) {
    const uint32_t value = NextUniqueNameValue();
    if (value > 0x1FFFFFF) {
      ++outside;
      continue;
    }
    if (i < 4) first[i] = value;
    ++buckets[value >> 20];
  }
  ASSERT_EQ(outside, 0u) << "values above 0x1FFFFFF";
  for (uint32_t bucket = 0; bucket < 32; ++bucket)
    EXPECT_GT(buckets[bucket], 300u) << "bucket " << bucket;  // about 625 each
  SeedUniqueNames(12345);
  for (uint32_t value : first) EXPECT_EQ(NextUniqueNameValue(), value);
}

TEST(InstFuncTest, CandidatesFollowTheStartAndWrapAround) {
  const struct {
    uint32_t Start;
    const char* Directory;
    const char* Extension;
    const char* Expected;
  } cases[] = {
      {0x1FFFFFF, "C:\\dir", ".tmp", "C:\\dir\\ke-00000.tmp"},
      {0, "C:", ".tmp", "C:\\ke-00001.tmp"},
      {9, "C:\\", "x", "C:\\ke-0000Ax"},
      {31, "C:\\dir\\", "", "C:\\dir\\ke-00010"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Expected);
    EXPECT_EQ(MakeUniqueNameFrom(c.Start, NothingTaken, false, c.Directory, c.Extension,
                                 NoUniqueName),
              Text(c.Expected));
  }
}

TEST(InstFuncTest, TakenNamesAreSkippedFilesAndDirectoriesAlike) {
  TTestDirectory directory("InstFunc");
  const Text& path = directory.Path();
  CreateEmptyFile(directory.Path("ke-00001.tmp"));
  CreateDirectoryA(directory.Path("ke-00002.tmp").CStr(), nullptr);
  EXPECT_EQ(MakeUniqueNameFrom(0, GuardedPathExists, false, path, ".tmp", NoUniqueName),
            directory.Path("ke-00003.tmp"));
  EXPECT_EQ(MakeUniqueNameFrom(1, GuardedPathExists, false, path + Text("\\"), ".tmp",
                               NoUniqueName),
            directory.Path("ke-00003.tmp"));

  SeedUniqueNames(7);
  const Text name = MakeUniqueName(false, path, ".tmp", NoUniqueName);
  EXPECT_EQ(name.Left(path.Length() + 4), path + Text("\\ke-"));
  EXPECT_EQ(name.Length(), path.Length() + 13);
  EXPECT_EQ(name.From(name.Length() - 4), Text(".tmp"));
  EXPECT_FALSE(PathExists(name));
}

TEST(InstFuncTest, NoFreeNameRaisesMessage69NamingTheDirectory) {
  const struct {
    const char* Directory;
    const char* Shown;
  } cases[] = {{"C:\\some\\dir\\", "C:\\some\\dir"}, {"C:\\", "C:\\"}, {"C:", "C:\\"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Directory);
    const auto error = Raised<Exception>(
        [&] { MakeUniqueNameFrom(5, EverythingTaken, false, c.Directory, ".tmp", NoUniqueName); });
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->Message(), Text("no free name in <") + Text(c.Shown) + Text(">"));
  }
  // Every number but the start is tried exactly once.
  TakenCalls = 0;
  StartTried = false;
  StartCandidate = Text("C:\\ke-004HK.tmp");  // 0x1234: 4, 17, 20
  EXPECT_TRUE(Raised<Exception>(
                  [] {
                    MakeUniqueNameFrom(0x1234, EverythingTaken, false, "C:\\", ".tmp",
                                       NoUniqueName);
                  })
                  .has_value());
  EXPECT_EQ(TakenCalls, 0x1FFFFFFu);
  EXPECT_FALSE(StartTried);
}

TEST(InstFuncTest, MakeTempDirectoryCreatesAFreshDirectoryUnderTmp) {
  TTestDirectory directory("InstFuncTmp");
  TEnvironmentOverride tmp("TMP", directory.Path().CStr());
  TPrivateSecurity security;
  const Text made = MakeTempDirectory(TempTexts, security).Path;
  EXPECT_EQ(made.Left(directory.Path().Length() + 4), directory.Path("ke-"));
  EXPECT_EQ(made.From(made.Length() - 4), Text(".tmp"));
  EXPECT_TRUE(IsExistingDirectory(made));
}

namespace {

// What each NtCreateFile of the code under test was given; the first call
// can be made to fail as if another process had taken the name. The code
// finds NtCreateFile through GetProcAddress, which is hooked to hand out
// the recorder instead.
struct TDirectoryCreation {
  bool HasSecurity;
  bool Inherited;         // OBJ_INHERIT: children would get the hold
  ULONG Disposition;
  ULONG Options;
  ULONG Sharing;
  std::string Security;   // owner, group and DACL as SDDL; empty for none
};
std::vector<TDirectoryCreation> Creations;
bool FailFirstCreation = false;
using TNtCreateFile = LONG(NTAPI*)(HANDLE*, ACCESS_MASK, OBJECT_ATTRIBUTES*, IO_STATUS_BLOCK*,
                                   LARGE_INTEGER*, ULONG, ULONG, ULONG, ULONG, void*, ULONG);
using TGetProcAddress = FARPROC(WINAPI*)(HMODULE, LPCSTR);
TGetProcAddress RealGetProcAddress = nullptr;
TNtCreateFile RealNtCreateFile = nullptr;
constexpr LONG NameCollision = LONG(0xC0000035);  // STATUS_OBJECT_NAME_COLLISION

LONG NTAPI RecordingNtCreateFile(HANDLE* handle, ACCESS_MASK access, OBJECT_ATTRIBUTES* object,
                                 IO_STATUS_BLOCK* status, LARGE_INTEGER* allocation,
                                 ULONG attributes, ULONG sharing, ULONG disposition, ULONG options,
                                 void* extended, ULONG extendedLength) {
  TDirectoryCreation creation{object->SecurityDescriptor != nullptr,
                              (object->Attributes & OBJ_INHERIT) != 0, disposition, options,
                              sharing, std::string()};
  if (object->SecurityDescriptor)
    creation.Security = SddlOf(object->SecurityDescriptor, OWNER_SECURITY_INFORMATION |
                                                               GROUP_SECURITY_INFORMATION |
                                                               DACL_SECURITY_INFORMATION);
  Creations.push_back(creation);
  if (FailFirstCreation && Creations.size() == 1) return NameCollision;
  return RealNtCreateFile(handle, access, object, status, allocation, attributes, sharing,
                          disposition, options, extended, extendedLength);
}

FARPROC WINAPI HookingGetProcAddress(HMODULE module, LPCSTR name) {
  const FARPROC found = RealGetProcAddress(module, name);
  if (found && HIWORD(reinterpret_cast<UINT_PTR>(name)) && strcmp(name, "NtCreateFile") == 0) {
    RealNtCreateFile = reinterpret_cast<TNtCreateFile>(reinterpret_cast<void*>(found));
    return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&RecordingNtCreateFile));
  }
  return found;
}

// Records the directory creations while it lives.
class TCreationRecorder {
public:
  explicit TCreationRecorder(bool failFirst)
      : Hook("kernel32.dll", "GetProcAddress", reinterpret_cast<void*>(&HookingGetProcAddress)) {
    Creations.clear();
    FailFirstCreation = failFirst;
    RealGetProcAddress = reinterpret_cast<TGetProcAddress>(Hook.Original());
  }
  bool Installed() const { return Hook.Installed(); }

private:
  TImportHook Hook;
};

}  // namespace

// Wine keeps no DACL on a directory (it reads one back from the Unix mode
// bits), so the descriptor is taken where it is handed to the system. Each
// attempt, a retry after a name taken meanwhile too, makes a new directory
// (never opens one that is there) and holds it without delete sharing, with
// the protected DACL of full access for SYSTEM, the Administrators and the
// owner alone, each ACE inherited by files and directories inside.
TEST(InstFuncTest, MakeTempDirectoryGivesEachAttemptAPrivateProtectedDacl) {
  ASSERT_EQ(PlatformId(), DWORD(VER_PLATFORM_WIN32_NT));
  const std::string owner = DefaultOwnerSddl();
  ASSERT_FALSE(owner.empty());
  const std::string expected =
      "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;" + owner + ")";
  for (const bool failFirst : {false, true}) {
    SCOPED_TRACE(failFirst ? "the first name was taken" : "one attempt");
    TTestDirectory directory("InstFuncPrivate");
    TEnvironmentOverride tmp("TMP", directory.Path().CStr());
    Text made;
    {
      TCreationRecorder recorder(failFirst);
      ASSERT_TRUE(recorder.Installed());
      TPrivateSecurity security;
      made = MakeTempDirectory(TempTexts, security).Path;
    }
    EXPECT_TRUE(IsExistingDirectory(made));
    ASSERT_EQ(Creations.size(), failFirst ? 2u : 1u);
    for (const TDirectoryCreation& creation : Creations) {
      EXPECT_TRUE(creation.HasSecurity);
      EXPECT_FALSE(creation.Inherited);
      EXPECT_EQ(creation.Disposition, ULONG(FILE_CREATE));
      EXPECT_TRUE(creation.Options & FILE_DIRECTORY_FILE);
      EXPECT_EQ(creation.Sharing, ULONG(FILE_SHARE_READ | FILE_SHARE_WRITE));
      EXPECT_EQ(creation.Security, expected);
    }
  }
}

namespace {

BOOL WINAPI RefusedOpenProcessToken(HANDLE, DWORD, PHANDLE) {
  SetLastError(ERROR_ACCESS_DENIED);
  return FALSE;
}

}  // namespace

// A descriptor that cannot be built is the directory's failure: message 96
// with the step's error, and no directory made without its private DACL.
TEST(InstFuncTest, MakeTempDirectoryMakesNoDirectoryWithoutItsDescriptor) {
  ASSERT_EQ(PlatformId(), DWORD(VER_PLATFORM_WIN32_NT));
  TTestDirectory directory("InstFuncNoDacl");
  TEnvironmentOverride tmp("TMP", directory.Path().CStr());
  std::optional<Exception> error;
  {
    TImportHook token("advapi32.dll", "OpenProcessToken",
                      reinterpret_cast<void*>(&RefusedOpenProcessToken));
    ASSERT_TRUE(token.Installed());
    TCreationRecorder recorder(false);
    ASSERT_TRUE(recorder.Installed());
    TPrivateSecurity security;
    error = Raised<Exception>([&] { MakeTempDirectory(TempTexts, security); });
  }
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(Creations.size(), 0u) << "a directory was made without the descriptor";
  const Text start = Text("[cannot make ") + directory.Path("ke-");
  const Text end = Text(".tmp|5|") + SystemErrorText(ERROR_ACCESS_DENIED) + Text("]");
  const Text& message = error->Message();
  EXPECT_EQ(message.Left(start.Length()), start) << message.CStr();
  EXPECT_EQ(message.Length(), start.Length() + 5 + end.Length()) << message.CStr();
  EXPECT_EQ(message.From(message.Length() - end.Length()), end) << message.CStr();
}

// A temporary directory whose full name leaves no room for "ke-XXXXX.tmp"
// below the 260 characters the system accepts: creation fails with a
// number other than ERROR_ALREADY_EXISTS.
TEST(InstFuncTest, MakeTempDirectoryReportsMessage96WhenCreationFails) {
  TTestDirectory root("InstFuncLong");
  Text deep = root.Path();
  // Levels of up to 30 characters until the path is 250 long.
  while (deep.Length() < 249) {
    const uint32_t room = 250 - deep.Length() - 1;
    deep.Append("\\").Append(Text("dddddddddddddddddddddddddddddd").Left(room < 30 ? room : 30));
    CreateDirectoryA(deep.CStr(), nullptr);
  }
  ASSERT_TRUE(IsExistingDirectory(deep));
  TEnvironmentOverride tmp("TMP", deep.CStr());
  TPrivateSecurity security;
  const auto error = Raised<Exception>([&] { MakeTempDirectory(TempTexts, security); });
  ASSERT_TRUE(error.has_value());

  const Text expectedStart = Text("[cannot make ") + deep + Text("\\ke-");
  const Text& message = error->Message();
  ASSERT_EQ(message.Left(expectedStart.Length()), expectedStart);
  // "...ke-XXXXX.tmp|<number>|<system text>]"
  const uint32_t numberAt = expectedStart.Length() + 9 + 1;
  EXPECT_EQ(message.From(numberAt - 5).Left(5), Text(".tmp|"));
  uint32_t code = 0;
  uint32_t position = numberAt;
  while (position < message.Length() && message[position] >= '0' && message[position] <= '9')
    code = code * 10 + uint32_t(message[position++] - '0');
  ASSERT_GT(position, numberAt) << "no error number";
  EXPECT_NE(code, DWORD(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(message.From(position), Text("|") + SystemErrorText(code) + Text("]"));

  const Text rootPath = root.Path();
  root.Remove();
  EXPECT_FALSE(PathExists(rootPath));
}

namespace {

// Counts the attempts and records the waits of one deletion with retries.
// The first wait may let a holder process go and wait for it to end, so
// that the next attempt finds the file free.
uint32_t Attempts = 0;
uint32_t Waits[16];
uint32_t WaitCount = 0;
HANDLE ReleaseEvent = nullptr;
HANDLE HolderProcess = nullptr;

int CountedDelete(bool suspendRedirection, const Text& path) {
  ++Attempts;
  return GuardedDeleteFile(suspendRedirection, path);
}

void RecordedWait(uint32_t milliseconds) {
  if (WaitCount < 16) Waits[WaitCount] = milliseconds;
  ++WaitCount;
  if (ReleaseEvent) {
    SetEvent(ReleaseEvent);
    WaitForSingleObject(HolderProcess, 30000);
    ReleaseEvent = nullptr;
  }
}

void ResetCounters() {
  Attempts = 0;
  WaitCount = 0;
}

// Starts a child that holds `path` open without sharing until the release
// event is set or `holdMs` have passed; returns once the file is held.
bool HoldFileOpen(const Text& path, uint32_t holdMs, TUniqueKernelHandle& process,
                  TUniqueKernelHandle& release) {
  static uint32_t holders = 0;  // fresh event names for every holder
  const Text suffix = Text::FromUnsigned(GetCurrentProcessId()) + Text("-") +
                      Text::FromUnsigned(++holders);
  const Text readyName = Text("kesh-test-ready-") + suffix;
  const Text releaseName = Text("kesh-test-release-") + suffix;
  TUniqueKernelHandle ready(CreateEventA(nullptr, TRUE, FALSE, readyName.CStr()));
  release.Reset(CreateEventA(nullptr, TRUE, FALSE, releaseName.CStr()));
  const Text commandLine = Text("win32-tests --job hold-open \"") + path + Text("\" ") +
                           readyName + Text(" ") + releaseName + Text(" ") +
                           Text::FromUnsigned(holdMs);
  if (!StartTestChild(Text(), commandLine, process)) return false;
  HANDLE waitFor[2] = {ready.Get(), process.Get()};
  return WaitForMultipleObjects(2, waitFor, FALSE, 30000) == WAIT_OBJECT_0;
}

}  // namespace

TEST(InstFuncTest, DeletionStopsAtOnceWhenThereIsNothingToDelete) {
  TTestDirectory directory("InstFuncDel");
  const struct {
    Text Path;
    int32_t MaxAttempts;
    uint32_t ExpectedAttempts;
  } cases[] = {
      {directory.Path("missing"), 13, 1},
      {directory.Path("no\\such.tmp"), 13, 1},
      {directory.Path(), 0, 0},  // no attempt allowed: not even one is made
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Path));
    ResetCounters();
    DeleteFileWithRetriesUsing(CountedDelete, RecordedWait, false, c.Path, c.MaxAttempts, 50, 250);
    EXPECT_EQ(Attempts, c.ExpectedAttempts);
    EXPECT_EQ(WaitCount, 0u);
  }
}

namespace {

DWORD FailingDeleteError = NO_ERROR;

int FailingDelete(bool, const Text&) {
  ++Attempts;
  SetLastError(FailingDeleteError);
  return 0;
}

}  // namespace

// Only a file in use can be deleted by waiting; an error that time cannot
// change ends the deletion at its first attempt, without a wait.
TEST(InstFuncTest, DeletionRetriesOnlyWhatTimeCanChange) {
  const struct {
    const char* Name;
    DWORD Error;
    bool Retried;
  } cases[] = {
      {"sharing violation", ERROR_SHARING_VIOLATION, true},
      {"lock violation", ERROR_LOCK_VIOLATION, true},
      {"access denied", ERROR_ACCESS_DENIED, true},
      {"file not found", ERROR_FILE_NOT_FOUND, false},
      {"path not found", ERROR_PATH_NOT_FOUND, false},
      {"name too long", ERROR_FILENAME_EXCED_RANGE, false},
      {"invalid name", ERROR_INVALID_NAME, false},
      {"bad path name", ERROR_BAD_PATHNAME, false},
      {"write protected", ERROR_WRITE_PROTECT, false},
      {"redirection control unavailable", ERROR_INVALID_FUNCTION, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ResetCounters();
    FailingDeleteError = c.Error;
    DeleteFileWithRetriesUsing(FailingDelete, RecordedWait, false, "C:\\x.tmp", 13, 50, 250);
    EXPECT_EQ(GetLastError(), c.Error);
    EXPECT_EQ(Attempts, c.Retried ? 13u : 1u);
    ASSERT_EQ(WaitCount, c.Retried ? 12u : 0u);
    if (c.Retried) {
      EXPECT_EQ(Waits[0], 50u);
      for (uint32_t i = 1; i < 12; ++i) EXPECT_EQ(Waits[i], 250u) << "wait " << i;
    }
  }
}

TEST(InstFuncTest, APersistentErrorGivesExactlyThirteenAttempts) {
  // DeleteFileA on a directory is refused with access denied, every time.
  TTestDirectory directory("InstFuncDenied");
  ResetCounters();
  DeleteFileWithRetriesUsing(CountedDelete, RecordedWait, false, directory.Path(), 13, 50, 250);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  EXPECT_EQ(Attempts, 13u);
  ASSERT_EQ(WaitCount, 12u);
  EXPECT_EQ(Waits[0], 50u);
  for (uint32_t i = 1; i < 12; ++i) EXPECT_EQ(Waits[i], 250u) << "wait " << i;
  EXPECT_TRUE(IsExistingDirectory(directory.Path()));
}

TEST(InstFuncTest, AFileHeldByAnotherProcessIsDeletedByALaterAttempt) {
  TTestDirectory directory("InstFuncHeld");
  const Text file = directory.Path("held.tmp");

  // The holder lets go when the first wait comes: the second attempt deletes.
  CreateEmptyFile(file);
  TUniqueKernelHandle process, release;
  ASSERT_TRUE(HoldFileOpen(file, 30000, process, release));
  ResetCounters();
  ReleaseEvent = release.Get();
  HolderProcess = process.Get();
  DeleteFileWithRetriesUsing(CountedDelete, RecordedWait, false, file, 13, 50, 250);
  ReleaseEvent = nullptr;
  EXPECT_EQ(Attempts, 2u);
  EXPECT_FALSE(PathExists(file));

  // The real waits outlast a holder of about 100 ms. The attempts allow a
  // minute, which no load on the machine uses up before the holder lets
  // go; the deletion ends at the first attempt after that.
  CreateEmptyFile(file);
  TUniqueKernelHandle process2, release2;
  ASSERT_TRUE(HoldFileOpen(file, 100, process2, release2));
  DeleteFileWithRetries(false, file, 241, 50, 250);
  EXPECT_FALSE(PathExists(file));
  WaitForSingleObject(process2.Get(), 30000);
}

// The directory is held from its making on the NT family; the 9x family
// can hold no directory, so there nothing is held and nothing fails.
TEST(InstFuncTest, MakeTempDirectoryHoldsTheDirectoryInPlaceOnTheNtFamilyOnly) {
  TTestDirectory directory("HoldDirectory");
  const Text job = Text("--job rename-made-directory \"") + directory.Path() + Text("\"");
  EXPECT_EQ(RunTestChild(Text(), Text("win32-tests ") + job), DWORD(ERROR_SHARING_VIOLATION));
  EXPECT_EQ(RunTestChildAsWindows95(directory, "kesh-test-hold95.exe", job), 0u);
}
