// The entry point of the Win32 unit tests: the loader's own start-up, then
// GoogleTest on a thread of its own (see RunTestsOnAThreadOfTheirOwn).
// Started by a test as a child with "--job NAME ...", it does that helper
// job instead and exits with 0 when it succeeded. A crash ends the process
// at once.

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "TestHelpers.h"
#include "loader/SetupLdr.h"
#include "support/win32/CmnFunc2.h"
#include "support/win32/FileClass.h"
#include "support/win32/InstFunc.h"
#include "support/win32/RedirFunc.h"
#include "support/Win32.h"

namespace {

// --job hold-open PATH READY RELEASE MS: holds PATH open without sharing,
// signals the event READY, and lets go when RELEASE is set or after MS ms.
int HoldOpenJob(int argc, char** argv) {
  if (argc < 7) return 3;
  TUniqueFileHandle file(CreateFileA(argv[3], GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) return 4;
  TUniqueKernelHandle ready(OpenEventA(EVENT_MODIFY_STATE, FALSE, argv[4]));
  TUniqueKernelHandle release(CreateEventA(nullptr, TRUE, FALSE, argv[5]));
  if (!ready.Valid() || !release.Valid()) return 5;
  SetEvent(ready.Get());
  WaitForSingleObject(release.Get(), DWORD(strtoul(argv[6], nullptr, 10)));
  return 0;
}

// --job find-temp OUT: writes the platform id and FindTempDirectory to OUT.
int FindTempJob(int argc, char** argv) {
  if (argc < 4) return 3;
  Text report = Text::FromUnsigned(PlatformId());
  report.Append('|').Append(FindTempDirectory());
  return WriteWholeFile(argv[3], report) ? 0 : 4;
}

// --job command-line OUT ...: writes CommandParam (0), the tail and the
// parameters as this process sees them, one to a line.
int CommandLineJob(int argc, char** argv) {
  if (argc < 4) return 3;
  Text report = CommandParam(0);
  report.Append('\n').Append(GetCommandTail()).Append('\n');
  const int32_t count = CommandParamCount(GetCommandLineA());
  for (int32_t i = 1; i <= count; ++i) report.Append(CommandParam(i)).Append('\n');
  return WriteWholeFile(argv[3], report) ? 0 : 4;
}

// --job open-own-image MS, --job open-own-folder MS: opens this process's
// own image, or the folder it lies in, for deletion, as a rename would,
// shared with everyone, and exits with 0 once that worked. Only a holder
// that does not share deletion stands in the way: the system's own open of
// a running image shares it. A sharing violation is tried again for up to
// MS ms; the exit code is the last error otherwise.
int OpenOwnImageJob(int argc, char** argv) {
  if (argc < 4) return 3;
  Text path = TestExecutablePath();
  const bool folder = strcmp(argv[2], "open-own-folder") == 0;
  if (folder) {
    uint32_t length = path.Length();
    while (length && path[length - 1] != '\\') --length;
    path = path.Left(length - 1);
  }
  const DWORD patience = DWORD(strtoul(argv[3], nullptr, 10));
  const DWORD start = GetTickCount();
  for (;;) {
    TUniqueFileHandle file(CreateFileA(path.CStr(), DELETE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING,
                                       folder ? FILE_FLAG_BACKUP_SEMANTICS : 0, nullptr));
    if (file.Valid()) return 0;
    const DWORD error = GetLastError();
    if (error != ERROR_SHARING_VIOLATION || GetTickCount() - start >= patience) return int(error);
    Sleep(20);
  }
}

// --job load-library RESTRICT NAME: loads NAME by name alone, after the
// loader's own restriction of the DLL search path when RESTRICT is 1, and
// exits with 0 when nothing was loaded, 1 when it was.
int LoadLibraryJob(int argc, char** argv) {
  if (argc < 5) return 3;
  if (strcmp(argv[3], "1") == 0) RestrictDllSearchPath();
  return LoadLibraryA(argv[4]) ? 1 : 0;
}

// --job rename-made-directory TMP: makes the loader's temporary directory
// under TMP and renames it, and back, while its hold is open; exits with 0
// when the rename worked, else with its error.
int RenameMadeDirectoryJob(int argc, char** argv) {
  if (argc < 4) return 3;
  SetEnvironmentVariableA("TMP", argv[3]);
  const Text texts[3] = {"[no name %1]", "[cannot make %1]", "[%1|%2|%3]"};
  TPrivateSecurity security;
  Text path;
  int result = 0;
  try {
    const TTempDirectory made = MakeTempDirectory({texts[0], texts[1], texts[2]}, security);
    path = made.Path;
    if (!MoveFileA(path.CStr(), (path + Text(".moved")).CStr())) result = int(GetLastError());
  } catch (const Exception&) {
    return 4;
  }
  if (result == 0 && !MoveFileA((path + Text(".moved")).CStr(), path.CStr())) result = 5;
  RemoveDirectoryA(path.CStr());
  return result;
}

int RunJob(int argc, char** argv) {
  if (strcmp(argv[2], "hold-open") == 0) return HoldOpenJob(argc, argv);
  if (strcmp(argv[2], "open-own-image") == 0 || strcmp(argv[2], "open-own-folder") == 0)
    return OpenOwnImageJob(argc, argv);
  if (strcmp(argv[2], "load-library") == 0) return LoadLibraryJob(argc, argv);
  if (strcmp(argv[2], "find-temp") == 0) return FindTempJob(argc, argv);
  if (strcmp(argv[2], "command-line") == 0) return CommandLineJob(argc, argv);
  if (strcmp(argv[2], "rename-made-directory") == 0) return RenameMadeDirectoryJob(argc, argv);
  if (strcmp(argv[2], "crc-without-vector-state") == 0) return CrcWithoutVectorStateJob();
  return 3;
}

// A crash ends the test process at once with the exception's code; Wine
// would otherwise start its debugger and keep the test waiting.
LONG WINAPI ReportCrash(EXCEPTION_POINTERS* exception) {
  fprintf(stderr, "crashed: exception 0x%08lx at %p\n", exception->ExceptionRecord->ExceptionCode,
          exception->ExceptionRecord->ExceptionAddress);
  fflush(stderr);
  return EXCEPTION_EXECUTE_HANDLER;
}

struct TRunArguments {
  int Count;
  char** Values;
  int Result;
};

DWORD WINAPI RunTests(void* parameter) {
  TRunArguments& arguments = *static_cast<TRunArguments*>(parameter);
  testing::InitGoogleTest(&arguments.Count, arguments.Values);
  arguments.Result = RUN_ALL_TESTS();
  return 0;
}

// Waits until this process has no thread but the caller, for up to a
// minute in all: a thread that never ends must not hang the run.
void WaitForTheOtherThreads() {
  const DWORD start = GetTickCount();
  for (std::vector<DWORD> threads; !(threads = OtherThreadsOfThisProcess()).empty();) {
    for (const DWORD id : threads) {
      const DWORD spent = GetTickCount() - start;
      if (spent >= 60000) return;
      TUniqueKernelHandle thread(OpenThread(SYNCHRONIZE, FALSE, id));
      if (thread.Valid()) WaitForSingleObject(thread.Get(), 60000 - spent);
    }
  }
}

// GoogleTest keeps its per-thread state with a watcher thread for each
// thread that uses it, which waits for that thread to end. Run on the main
// thread, its watcher would still be running when the process exits, and
// Wine's ending of a running thread at exit now and then crashes the wine
// process (SIGSEGV after "[  PASSED  ]"). Run on a thread of its own, the
// watcher ends after it, and the process exits with no thread but main.
int RunTestsOnAThreadOfTheirOwn(int argc, char** argv) {
  TRunArguments arguments{argc, argv, 1};
  TUniqueKernelHandle runner(CreateThread(nullptr, 0, RunTests, &arguments, 0, nullptr));
  if (!runner.Valid()) return RunTests(&arguments), arguments.Result;
  WaitForSingleObject(runner.Get(), INFINITE);
  WaitForTheOtherThreads();
  return arguments.Result;
}

}  // namespace

int main(int argc, char** argv) {
  SetUnhandledExceptionFilter(ReportCrash);
  // The loader's own start-up, without pulling the whole loader in.
  InitPlatformId();
  InitRedirection();
  if (argc >= 3 && strcmp(argv[1], "--job") == 0) return RunJob(argc, argv);
  return RunTestsOnAThreadOfTheirOwn(argc, argv);
}
