// The redirection guard and its start-up under Wine, and the guarded file
// operations keeping the last OS error of the operation itself.

#include "WinTest.h"
#include "support/PathFunc.h"
#include "support/RedirFunc.h"
#include "support/Win32.h"

Text MakeTestDirectory(const char* name);
void RemoveTree(const Text& directory);

namespace {

bool RunningUnderWow64() {
  using TIsWow64Process = BOOL(WINAPI*)(HANDLE, PBOOL);
  const auto isWow64 = reinterpret_cast<TIsWow64Process>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleA("kernel32.dll"), "IsWow64Process")));
  BOOL result = FALSE;
  return isWow64 && isWow64(GetCurrentProcess(), &result) && result;
}

uint16_t X87ControlWord() {
  uint16_t word;
  __asm__ __volatile__("fnstcw %0" : "=m"(word));
  return word;
}

}  // namespace

WIN_TEST(RedirFuncTest, SuspendFalseChangesNothing) {
  TRedirectionState state;
  state.Suspended = true;
  CHECK(SuspendRedirection(false, state));
  CHECK(!state.Suspended);
  ResumeRedirection(state);
}

WIN_TEST(RedirFuncTest, SuspendTrueReportsWhatTheSystemSays) {
  TRedirectionState state;
  SetLastError(0);
  const bool suspended = SuspendRedirection(true, state);
  if (RunningUnderWow64()) {
    CHECK(suspended);
    CHECK(state.Suspended);
    ResumeRedirection(state);
  } else {
    // A 32-bit prefix exports the entry points, but disabling fails with 1.
    CHECK(RedirectionAvailable());
    CHECK(!suspended);
    CHECK(!state.Suspended);
    CHECK_EQ(GetLastError(), DWORD(ERROR_INVALID_FUNCTION));
  }
}

WIN_TEST(RedirFuncTest, GuardedOperationsKeepTheOperationsLastError) {
  const Text directory = MakeTestDirectory("RedirFunc");
  const Text file = directory + Text("\\f.txt");
  CloseHandle(CreateFileA(file.CStr(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));

  SetLastError(12345);
  CHECK(!GuardedPathExists(false, directory + Text("\\missing")));
  CHECK_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
  CHECK(GuardedPathExists(false, file));
  CHECK(GuardedPathExists(false, directory + Text("\\")));

  SetLastError(0);
  CHECK(!GuardedDeleteFile(false, directory + Text("\\missing")));
  CHECK_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
  CHECK(!GuardedDeleteFile(false, directory + Text("\\no\\such")));
  CHECK_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));
  if (!RunningUnderWow64()) {
    // The guard refuses: the operation is not even tried.
    CHECK(!GuardedDeleteFile(true, file));
    CHECK_EQ(GetLastError(), DWORD(ERROR_INVALID_FUNCTION));
    CHECK(PathExists(file));
    CHECK(!GuardedPathExists(true, file));
    CHECK_EQ(GetLastError(), DWORD(ERROR_INVALID_FUNCTION));
  }
  CHECK(GuardedDeleteFile(false, file));
  CHECK(!PathExists(file));
  RemoveTree(directory);
}

WIN_TEST(RedirFuncTest, StartUpLoadsShell32FromTheSystemDirectory) {
  const HMODULE shell = GetModuleHandleA("shell32.dll");
  CHECK(shell != nullptr);
  char loaded[MAX_PATH] = {};
  GetModuleFileNameA(shell, loaded, sizeof loaded);
  char system[MAX_PATH] = {};
  GetSystemDirectoryA(system, sizeof system);
  CHECK(lstrcmpiA(loaded, (AppendPathDelimiter(Text(system)) + Text("shell32.dll")).CStr()) == 0);

  // The start-up leaves the error mode and the x87 control word as it found them.
  const uint16_t previousWord = X87ControlWord();
  const uint16_t customWord = 0x0272;  // 53-bit precision, some exceptions unmasked
  __asm__ __volatile__("fldcw %0" : : "m"(customWord));
  const UINT previousMode = SetErrorMode(SEM_FAILCRITICALERRORS);
  InitRedirection();
  const UINT modeAfter = SetErrorMode(previousMode);
  const uint16_t wordAfter = X87ControlWord();
  __asm__ __volatile__("fnclex\n\tfldcw %0" : : "m"(previousWord));
  CHECK_EQ(modeAfter, UINT(SEM_FAILCRITICALERRORS));
  CHECK_EQ(wordAfter, customWord);
}
