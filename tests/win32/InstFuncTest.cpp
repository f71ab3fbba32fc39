// Unique names, the temporary directory and deletion with retries under
// Wine, with messages of the test's own in MessageTable.

#include "WinTest.h"
#include "messages/Msgs.h"
#include "support/CmnFunc2.h"
#include "support/InstFunc.h"
#include "support/PathFunc.h"
#include "support/RedirFunc.h"
#include "support/Win32.h"

Text MakeTestDirectory(const char* name);
void RemoveTree(const Text& directory);
bool StartTestChild(const Text& program, const Text& commandLine, TUniqueKernelHandle& process);

namespace {

// Sets message texts for one test and puts the old ones back afterwards.
struct TMessageOverride {
  MessageId Id;
  Text Saved;
  TMessageOverride(MessageId id, const char* text) : Id(id), Saved(MessageTable[id]) {
    MessageTable[id] = Text(text);
  }
  ~TMessageOverride() { MessageTable[Id] = Saved; }
};

// Sets an environment variable for one test and restores it afterwards.
struct TEnvironmentOverride {
  const char* Name;
  Text Saved;
  bool WasSet;
  TEnvironmentOverride(const char* name, const Text& value)
      : Name(name), Saved(ReadEnvironmentVariable(name)),
        WasSet(GetEnvironmentVariableA(name, nullptr, 0) != 0) {
    SetEnvironmentVariableA(name, value.CStr());
  }
  ~TEnvironmentOverride() { SetEnvironmentVariableA(Name, WasSet ? Saved.CStr() : nullptr); }
};

bool NothingTaken(bool, const Text&) { return false; }

uint32_t TakenCalls = 0;
bool StartTried = false;
Text StartCandidate;
bool EverythingTaken(bool, const Text& path) {
  ++TakenCalls;
  if (path == StartCandidate) StartTried = true;
  return true;
}

void CreateEmptyFile(const Text& path) {
  CloseHandle(CreateFileA(path.CStr(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
}

}  // namespace

WIN_TEST(InstFuncTest, ToBase32TextWritesFiveDigits) {
  const struct {
    uint32_t value;
    const char* text;
  } cases[] = {{0, "00000"},         {31, "0000V"},          {32, "00010"},
               {0x1FFFFFF, "VVVVV"}, {0x2000000, "00000"}, {10, "0000A"},
               {0xFFFFFFFF, "VVVVV"}, {0x1234567, "I6HB7"}};
  for (const auto& c : cases) CHECK_EQ(ToBase32Text(c.value), Text(c.text));
}

WIN_TEST(InstFuncTest, GeneratorCoversTheWholeRangeAndRepeatsFromItsSeed) {
  SeedUniqueNames(12345);
  uint32_t buckets[32] = {};
  uint32_t first[4];
  for (int i = 0; i < 20000; ++i) {
    const uint32_t value = NextUniqueNameValue();
    CHECK(value <= 0x1FFFFFF);
    if (i < 4) first[i] = value;
    ++buckets[value >> 20];
  }
  for (uint32_t count : buckets) CHECK(count > 300);  // about 625 each
  SeedUniqueNames(12345);
  for (uint32_t value : first) CHECK_EQ(NextUniqueNameValue(), value);
}

WIN_TEST(InstFuncTest, CandidatesFollowTheStartAndWrapAround) {
  CHECK_EQ(MakeUniqueNameFrom(0x1FFFFFF, NothingTaken, false, "C:\\dir", ".tmp"),
           Text("C:\\dir\\ke-00000.tmp"));
  CHECK_EQ(MakeUniqueNameFrom(0, NothingTaken, false, "C:", ".tmp"), Text("C:\\ke-00001.tmp"));
  CHECK_EQ(MakeUniqueNameFrom(9, NothingTaken, false, "C:\\", "x"), Text("C:\\ke-0000Ax"));
  CHECK_EQ(MakeUniqueNameFrom(31, NothingTaken, false, "C:\\dir\\", ""), Text("C:\\dir\\ke-00010"));
}

WIN_TEST(InstFuncTest, TakenNamesAreSkippedFilesAndDirectoriesAlike) {
  const Text directory = MakeTestDirectory("InstFunc");
  CreateEmptyFile(directory + Text("\\ke-00001.tmp"));
  CreateDirectoryA((directory + Text("\\ke-00002.tmp")).CStr(), nullptr);
  CHECK_EQ(MakeUniqueNameFrom(0, GuardedPathExists, false, directory, ".tmp"),
           directory + Text("\\ke-00003.tmp"));
  CHECK_EQ(MakeUniqueNameFrom(1, GuardedPathExists, false, directory + Text("\\"), ".tmp"),
           directory + Text("\\ke-00003.tmp"));

  SeedUniqueNames(7);
  const Text name = MakeUniqueName(false, directory, ".tmp");
  CHECK_EQ(name.Left(directory.Length() + 4), directory + Text("\\ke-"));
  CHECK_EQ(name.Length(), directory.Length() + 13);
  CHECK_EQ(name.From(name.Length() - 4), Text(".tmp"));
  CHECK(!PathExists(name));
  RemoveTree(directory);
}

WIN_TEST(InstFuncTest, NoFreeNameRaisesMessage69NamingTheDirectory) {
  TMessageOverride noName(msgNoUniqueName, "no free name in <%1>");
  const struct {
    const char* directory;
    const char* shown;
  } cases[] = {{"C:\\some\\dir\\", "C:\\some\\dir"}, {"C:\\", "C:\\"}, {"C:", "C:\\"}};
  for (const auto& c : cases) {
    CHECK_RAISES(MakeUniqueNameFrom(5, EverythingTaken, false, c.directory, ".tmp"),
                 Exception, error,
                 CHECK_EQ(error.Message(), Text("no free name in <") + Text(c.shown) + Text(">")));
  }
  // Every number but the start is tried exactly once.
  TakenCalls = 0;
  StartTried = false;
  StartCandidate = Text("C:\\ke-") + ToBase32Text(0x1234) + Text(".tmp");
  CHECK_RAISES(MakeUniqueNameFrom(0x1234, EverythingTaken, false, "C:\\", ".tmp"), Exception,
               error, (void)error);
  CHECK_EQ(TakenCalls, 0x1FFFFFFu);
  CHECK(!StartTried);
}

WIN_TEST(InstFuncTest, MakeTempDirectoryCreatesAFreshDirectoryUnderTmp) {
  const Text directory = MakeTestDirectory("InstFuncTmp");
  TEnvironmentOverride tmp("TMP", directory);
  const Text made = MakeTempDirectory();
  CHECK_EQ(made.Left(directory.Length() + 4), directory + Text("\\ke-"));
  CHECK_EQ(made.From(made.Length() - 4), Text(".tmp"));
  CHECK(IsExistingDirectory(made));
  RemoveTree(directory);
}

// A temporary directory whose full name leaves no room for "ke-XXXXX.tmp"
// below the 260 characters the system accepts: creation fails with a
// number other than ERROR_ALREADY_EXISTS.
WIN_TEST(InstFuncTest, MakeTempDirectoryReportsMessage96WhenCreationFails) {
  const Text root = MakeTestDirectory("InstFuncLong");
  Text deep = root;
  // Levels of up to 30 characters until the path is 250 long.
  while (deep.Length() < 249) {
    const uint32_t room = 250 - deep.Length() - 1;
    deep.Append("\\").Append(Text("dddddddddddddddddddddddddddddd").Left(room < 30 ? room : 30));
    CreateDirectoryA(deep.CStr(), nullptr);
  }
  CHECK(IsExistingDirectory(deep));
  TEnvironmentOverride tmp("TMP", deep);
  TMessageOverride report(msgSystemErrorReport, "[%1|%2|%3]");
  TMessageOverride step(msgDirectoryCreateFailed, "cannot make %1");
  CHECK_RAISES(MakeTempDirectory(), Exception, error, {
    const Text expectedStart = Text("[cannot make ") + deep + Text("\\ke-");
    const Text& message = error.Message();
    CHECK_EQ(message.Left(expectedStart.Length()), expectedStart);
    // "...ke-XXXXX.tmp|<number>|<system text>]"
    const uint32_t numberAt = expectedStart.Length() + 9 + 1;
    CHECK_EQ(message.From(numberAt - 5).Left(5), Text(".tmp|"));
    uint32_t code = 0;
    uint32_t position = numberAt;
    while (position < message.Length() && message[position] >= '0' && message[position] <= '9')
      code = code * 10 + uint32_t(message[position++] - '0');
    CHECK(position > numberAt);
    CHECK(code != ERROR_ALREADY_EXISTS);
    CHECK_EQ(message.From(position), Text("|") + SystemErrorText(code) + Text("]"));
  });
  RemoveTree(root);
  CHECK(!PathExists(root));
}

namespace {

uint32_t Attempts = 0;
uint32_t Waits[16];
uint32_t WaitCount = 0;
HANDLE ReleaseEvent = nullptr;
HANDLE HolderProcess = nullptr;

int CountedDelete(bool suspendRedirection, const Text& path) {
  ++Attempts;
  return GuardedDeleteFile(suspendRedirection, path);
}

// Records the wait instead of sleeping; the first one lets the holder go and
// waits for it to end, so that the next attempt finds the file free.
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

WIN_TEST(InstFuncTest, DeletionStopsAtOnceWhenThereIsNothingToDelete) {
  const Text directory = MakeTestDirectory("InstFuncDel");
  ResetCounters();
  DeleteFileWithRetriesUsing(CountedDelete, RecordedWait, false, directory + Text("\\missing"),
                             13, 50, 250);
  CHECK_EQ(Attempts, 1u);
  CHECK_EQ(WaitCount, 0u);
  ResetCounters();
  DeleteFileWithRetriesUsing(CountedDelete, RecordedWait, false,
                             directory + Text("\\no\\such.tmp"), 13, 50, 250);
  CHECK_EQ(Attempts, 1u);
  CHECK_EQ(WaitCount, 0u);
  ResetCounters();
  DeleteFileWithRetriesUsing(CountedDelete, RecordedWait, false, directory, 0, 50, 250);
  CHECK_EQ(Attempts, 0u);
  RemoveTree(directory);
}

WIN_TEST(InstFuncTest, APersistentErrorGivesExactlyThirteenAttempts) {
  // DeleteFileA on a directory is refused with access denied, every time.
  const Text directory = MakeTestDirectory("InstFuncDenied");
  ResetCounters();
  DeleteFileWithRetriesUsing(CountedDelete, RecordedWait, false, directory, 13, 50, 250);
  CHECK_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  CHECK_EQ(Attempts, 13u);
  CHECK_EQ(WaitCount, 12u);
  CHECK_EQ(Waits[0], 50u);
  for (uint32_t i = 1; i < 12; ++i) CHECK_EQ(Waits[i], 250u);
  CHECK(IsExistingDirectory(directory));
  RemoveTree(directory);
}

WIN_TEST(InstFuncTest, AFileHeldByAnotherProcessIsDeletedByALaterAttempt) {
  const Text directory = MakeTestDirectory("InstFuncHeld");
  const Text file = directory + Text("\\held.tmp");

  // The holder lets go when the first wait comes: the second attempt deletes.
  CreateEmptyFile(file);
  TUniqueKernelHandle process, release;
  CHECK(HoldFileOpen(file, 30000, process, release));
  ResetCounters();
  ReleaseEvent = release.Get();
  HolderProcess = process.Get();
  DeleteFileWithRetriesUsing(CountedDelete, RecordedWait, false, file, 13, 50, 250);
  CHECK_EQ(Attempts, 2u);
  CHECK(!PathExists(file));

  // The real waits outlast a holder of about 100 ms.
  CreateEmptyFile(file);
  TUniqueKernelHandle process2, release2;
  CHECK(HoldFileOpen(file, 100, process2, release2));
  DeleteFileWithRetries(false, file, 13, 50, 250);
  CHECK(!PathExists(file));
  WaitForSingleObject(process2.Get(), 30000);
  RemoveTree(directory);
}
