// The redirection guard and its start-up under Wine, and the guarded file
// operations keeping the last OS error of the operation itself.

#include "TestHelpers.h"
#include "support/PathFunc.h"
#include "support/RedirFunc.h"
#include "support/Win32.h"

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

TEST(RedirFuncTest, SuspendFalseChangesNothing) {
  TRedirectionState state;
  state.Suspended = true;
  EXPECT_TRUE(SuspendRedirection(false, state));
  EXPECT_FALSE(state.Suspended);
  ResumeRedirection(state);
}

TEST(RedirFuncTest, SuspendTrueReportsWhatTheSystemSays) {
  TRedirectionState state;
  SetLastError(0);
  const bool suspended = SuspendRedirection(true, state);
  const DWORD error = GetLastError();
  if (RunningUnderWow64()) {
    EXPECT_TRUE(suspended);
    EXPECT_TRUE(state.Suspended);
    ResumeRedirection(state);
  } else {
    // A 32-bit prefix exports the entry points, but disabling fails with 1.
    EXPECT_TRUE(RedirectionAvailable());
    EXPECT_FALSE(suspended);
    EXPECT_FALSE(state.Suspended);
    EXPECT_EQ(error, DWORD(ERROR_INVALID_FUNCTION));
  }
}

TEST(RedirFuncTest, GuardedOperationsKeepTheOperationsLastError) {
  TTestDirectory directory("RedirFunc");
  const Text file = directory.Path("f.txt");
  CreateEmptyFile(file);

  SetLastError(12345);
  EXPECT_FALSE(GuardedPathExists(false, directory.Path("missing")));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
  EXPECT_TRUE(GuardedPathExists(false, file));
  EXPECT_TRUE(GuardedPathExists(false, directory.Path() + Text("\\")));

  SetLastError(0);
  EXPECT_FALSE(GuardedDeleteFile(false, directory.Path("missing")));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(GuardedDeleteFile(false, directory.Path("no\\such")));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));
  if (!RunningUnderWow64()) {
    // The guard refuses: the operation is not even tried.
    EXPECT_FALSE(GuardedDeleteFile(true, file));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_FUNCTION));
    EXPECT_TRUE(PathExists(file));
    EXPECT_FALSE(GuardedPathExists(true, file));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_FUNCTION));
  }
  EXPECT_TRUE(GuardedDeleteFile(false, file));
  EXPECT_FALSE(PathExists(file));
}

TEST(RedirFuncTest, StartUpLoadsShell32FromTheSystemDirectory) {
  const HMODULE shell = GetModuleHandleA("shell32.dll");
  ASSERT_NE(shell, nullptr);
  char loaded[MAX_PATH] = {};
  GetModuleFileNameA(shell, loaded, sizeof loaded);
  char system[MAX_PATH] = {};
  GetSystemDirectoryA(system, sizeof system);
  const Text expected = AppendPathDelimiter(Text(system)) + Text("shell32.dll");
  EXPECT_EQ(lstrcmpiA(loaded, expected.CStr()), 0) << loaded << " is not " << expected.CStr();

  // The start-up leaves the error mode and the x87 control word as it found them.
  const uint16_t previousWord = X87ControlWord();
  const uint16_t customWord = 0x0272;  // 53-bit precision, some exceptions unmasked
  __asm__ __volatile__("fldcw %0" : : "m"(customWord));
  const UINT previousMode = SetErrorMode(SEM_FAILCRITICALERRORS);
  InitRedirection();
  const UINT modeAfter = SetErrorMode(previousMode);
  const uint16_t wordAfter = X87ControlWord();
  __asm__ __volatile__("fnclex\n\tfldcw %0" : : "m"(previousWord));
  EXPECT_EQ(modeAfter, UINT(SEM_FAILCRITICALERRORS));
  EXPECT_EQ(wordAfter, customWord);
}
