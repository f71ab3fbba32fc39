// Runs the registered Win32 tests of the groups named on the command line
// (all of them when none is named); exits with 1 when any check failed.
// Started by a test as a child, it does one helper job instead (--job ...).

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "WinTest.h"
#include "support/RedirFunc.h"
#include "support/CmnFunc2.h"
#include "support/PathFunc.h"
#include "support/Win32.h"

// --- Helpers for the test files (each declares the ones it uses) -------------

Text TestExecutablePath() {
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  return Text(path, length < sizeof path ? length : 0);
}

// A fresh directory under the system's temporary directory, for one test.
Text MakeTestDirectory(const char* name) {
  char base[MAX_PATH];
  const DWORD length = GetTempPathA(sizeof base, base);
  Text directory = Text(base, length < sizeof base ? length : 0);
  directory.Append("kesh-test-").Append(name).Append('-').Append(
      Text::FromUnsigned(GetCurrentProcessId()));
  CreateDirectoryA(directory.CStr(), nullptr);
  return directory;
}

// Removes a directory with everything in it.
void RemoveTree(const Text& directory) {
  WIN32_FIND_DATAA found;
  const HANDLE search = FindFirstFileA((directory + Text("\\*")).CStr(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      if (strcmp(found.cFileName, ".") == 0 || strcmp(found.cFileName, "..") == 0) continue;
      const Text path = directory + Text("\\") + Text(found.cFileName);
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(path);
      } else {
        SetFileAttributesA(path.CStr(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(path.CStr());
      }
    } while (FindNextFileA(search, &found));
    FindClose(search);
  }
  RemoveDirectoryA(directory.CStr());
}

// Starts `program` (this executable when empty) with a command line of the
// caller's making and returns its process; the caller waits for it.
bool StartTestChild(const Text& program, const Text& commandLine, TUniqueKernelHandle& process) {
  const Text application = program.Empty() ? TestExecutablePath() : program;
  Text line = commandLine;
  STARTUPINFOA startup;
  memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started;
  if (!CreateProcessA(application.CStr(), line.MutableData(), nullptr, nullptr, FALSE, 0,
                      nullptr, nullptr, &startup, &started))
    return false;
  CloseHandle(started.hThread);
  process.Reset(started.hProcess);
  return true;
}

// Runs a child to its end; its exit code, or 0xFFFFFFFF when it did not start.
DWORD RunTestChild(const Text& program, const Text& commandLine) {
  TUniqueKernelHandle process;
  if (!StartTestChild(program, commandLine, process)) return 0xFFFFFFFF;
  WaitForSingleObject(process.Get(), 60000);
  DWORD code = 0xFFFFFFFF;
  GetExitCodeProcess(process.Get(), &code);
  return code;
}

bool WriteWholeFile(const Text& path, const Text& content) {
  TUniqueFileHandle file(CreateFileA(path.CStr(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
  DWORD written = 0;
  return file.Valid() && WriteFile(file.Get(), content.Data(), content.Length(), &written, nullptr) &&
         written == content.Length();
}

Text ReadWholeFile(const Text& path) {
  TUniqueFileHandle file(CreateFileA(path.CStr(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) return Text();
  Text content;
  content.Resize(GetFileSize(file.Get(), nullptr));
  DWORD read = 0;
  if (content.Length() && !ReadFile(file.Get(), content.MutableData(), content.Length(), &read, nullptr))
    read = 0;
  return content.Left(read);
}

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
  const int32_t count = CommandParamCount();
  for (int32_t i = 1; i <= count; ++i) report.Append(CommandParam(i)).Append('\n');
  return WriteWholeFile(argv[3], report) ? 0 : 4;
}

int RunJob(int argc, char** argv) {
  if (strcmp(argv[2], "hold-open") == 0) return HoldOpenJob(argc, argv);
  if (strcmp(argv[2], "find-temp") == 0) return FindTempJob(argc, argv);
  if (strcmp(argv[2], "command-line") == 0) return CommandLineJob(argc, argv);
  return 3;
}

TWinTestCase* FirstTest = nullptr;
TWinTestCase** LastLink = &FirstTest;
int Failures = 0;
}  // namespace

void RegisterWinTest(TWinTestCase* test) {
  *LastLink = test;
  LastLink = &test->Next;
}

void ReportWinTestFailure(const char* file, int line, const char* text) {
  ++Failures;
  printf("%s:%d: failure: %s\n", file, line, text);
  fflush(stdout);
}

int main(int argc, char** argv) {
  // The loader's own start-up, without pulling the whole loader in.
  InitPlatformId();
  InitRedirection();
  if (argc >= 3 && strcmp(argv[1], "--job") == 0) return RunJob(argc, argv);
  // --only GROUP NAME runs one test: a test may re-launch itself that way.
  const bool onlyOne = argc >= 4 && strcmp(argv[1], "--only") == 0;
  int run = 0;
  for (TWinTestCase* test = FirstTest; test; test = test->Next) {
    bool selected = argc < 2;
    if (onlyOne) {
      selected = strcmp(argv[2], test->Group) == 0 && strcmp(argv[3], test->Name) == 0;
    } else {
      for (int i = 1; i < argc; ++i) selected |= strcmp(argv[i], test->Group) == 0;
    }
    if (!selected) continue;
    const int before = Failures;
    printf("[ RUN  ] %s.%s\n", test->Group, test->Name);
    fflush(stdout);
    try {
      test->Run();
    } catch (const Exception& error) {
      ReportWinTestFailure(test->Group, 0, (Text("unexpected exception: ") + error.Message()).CStr());
    } catch (...) {
      ReportWinTestFailure(test->Group, 0, "unexpected foreign exception");
    }
    printf("[ %s ] %s.%s\n", Failures == before ? " OK " : "FAIL", test->Group, test->Name);
    ++run;
  }
  printf("%d tests, %d failures\n", run, Failures);
  if (run == 0) {
    printf("no test matched\n");
    return 2;
  }
  return Failures ? 1 : 0;
}
