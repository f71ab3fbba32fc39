// The redirection guard and its start-up under Wine, and the guarded file
// operations keeping the last OS error of the operation itself. Run in the
// 32-bit prefix and, with KESH_WINEARCH=win64, in the 64-bit one, where
// this 32-bit program runs under WOW64 and redirection is real.

#include <string.h>

#include "TestHelpers.h"
#include "support/win32/PathFunc.h"
#include "support/win32/RedirFunc.h"
#include "support/Win32.h"

namespace {

bool RunningUnderWow64() {
  using TIsWow64Process = BOOL(WINAPI*)(HANDLE, PBOOL);
  const auto isWow64 = reinterpret_cast<TIsWow64Process>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleA("kernel32.dll"), "IsWow64Process")));
  BOOL result = FALSE;
  return isWow64 && isWow64(GetCurrentProcess(), &result) && result;
}

// KESH_WINEARCH=win64 says the run is meant for the 64-bit prefix.
bool Wow64Expected() {
  char value[16];
  const DWORD length = GetEnvironmentVariableA("KESH_WINEARCH", value, sizeof value);
  return length > 0 && length < sizeof value && strcmp(value, "win64") == 0;
}

Text SystemDirectory() {
  char directory[MAX_PATH];
  const UINT length = GetSystemDirectoryA(directory, sizeof directory);
  return Text(directory, length < sizeof directory ? length : 0);
}

// A file in the system directory as the system itself sees it: under WOW64
// the native (64-bit) one, made and removed with the system's own switch,
// not the guard under test, so a 32-bit program sees it only with
// redirection off. Elsewhere the one system directory there is.
class TNativeSystemFile {
public:
  explicit TNativeSystemFile(const char* name)
      : Path_(AppendPathDelimiter(SystemDirectory()) + Text("kesh-") + Text(name) + Text("-") +
              Text::FromUnsigned(GetCurrentProcessId()) + Text(".txt")) {
    Made_ = Natively([this] { return WriteWholeFile(Path_, Text("native")); });
  }
  ~TNativeSystemFile() {
    Natively([this] { return DeleteFileA(Path_.CStr()) != FALSE; });
  }
  TNativeSystemFile(const TNativeSystemFile&) = delete;
  TNativeSystemFile& operator=(const TNativeSystemFile&) = delete;

  const Text& Path() const { return Path_; }
  bool Made() const { return Made_; }
  bool ExistsNatively() const {
    return Natively([this] { return GetFileAttributesA(Path_.CStr()) != INVALID_FILE_ATTRIBUTES; });
  }

private:
  template <typename Operation>
  static bool Natively(Operation operation) {
    if (!RunningUnderWow64()) return operation();
    void* saved = nullptr;
    if (!Wow64DisableWow64FsRedirection(&saved)) return false;
    const bool result = operation();
    Wow64RevertWow64FsRedirection(saved);
    return result;
  }

  Text Path_;
  bool Made_ = false;
};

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

TEST(RedirFuncTest, TheRunIsInThePrefixItWasMeantFor) {
  // The WOW64 branches below run only where this holds.
  EXPECT_EQ(RunningUnderWow64(), Wow64Expected())
      << "KESH_WINEARCH=win64 runs belong in the 64-bit prefix, the rest in the 32-bit one";
}

TEST(RedirFuncTest, GuardShowsTheNativeSystemDirectoryAndRestoresTheRedirectedView) {
  TNativeSystemFile file("guard");
  ASSERT_TRUE(file.Made());
  if (RunningUnderWow64()) {
    SetLastError(0);
    EXPECT_FALSE(GuardedPathExists(false, file.Path())) << "redirection is not on";
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    EXPECT_TRUE(GuardedPathExists(true, file.Path()));
    EXPECT_FALSE(PathExists(file.Path())) << "the guard left redirection off";

    TRedirectionState state;
    ASSERT_TRUE(SuspendRedirection(true, state));
    EXPECT_TRUE(state.Suspended);
    EXPECT_TRUE(PathExists(file.Path()));
    ResumeRedirection(state);
    EXPECT_FALSE(PathExists(file.Path())) << "resuming left redirection off";

    EXPECT_FALSE(GuardedDeleteFile(false, file.Path()));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    EXPECT_TRUE(file.ExistsNatively());
    EXPECT_TRUE(GuardedDeleteFile(true, file.Path()));
    EXPECT_FALSE(file.ExistsNatively());
  } else {
    // One system directory, and a guard that refuses before it tries.
    EXPECT_TRUE(GuardedPathExists(false, file.Path()));
    SetLastError(0);
    EXPECT_FALSE(GuardedPathExists(true, file.Path()));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_FUNCTION));
    EXPECT_FALSE(GuardedDeleteFile(true, file.Path()));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_FUNCTION));
    EXPECT_TRUE(PathExists(file.Path()));
  }
}

TEST(RedirFuncTest, GuardRestoresRedirectionWhenTheOperationFails) {
  TNativeSystemFile file("failure");
  ASSERT_TRUE(file.Made());
  const Text system = AppendPathDelimiter(SystemDirectory());
  struct FailureCase {
    const char* Name;
    Text Path;
    DWORD Error;  // under WOW64; the 32-bit prefix refuses with 1 first
  };
  const FailureCase cases[] = {
      {"missing file", system + Text("kesh-missing.txt"), ERROR_FILE_NOT_FOUND},
      {"missing folder", system + Text("kesh-missing\\f.txt"), ERROR_PATH_NOT_FOUND},
  };
  const DWORD refused = ERROR_INVALID_FUNCTION;
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.Name);
    SetLastError(0);
    EXPECT_FALSE(GuardedDeleteFile(true, c.Path));
    EXPECT_EQ(GetLastError(), RunningUnderWow64() ? c.Error : refused);
    EXPECT_EQ(PathExists(file.Path()), !RunningUnderWow64()) << "the failed delete left redirection off";
    SetLastError(0);
    EXPECT_FALSE(GuardedPathExists(true, c.Path));
    EXPECT_EQ(GetLastError(), RunningUnderWow64() ? c.Error : refused);
    EXPECT_EQ(PathExists(file.Path()), !RunningUnderWow64()) << "the failed query left redirection off";
  }
}
