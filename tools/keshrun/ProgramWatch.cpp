// The debugger half of the observation. Exceptions other than each
// process's first breakpoint go back to the debuggee unhandled, so that
// it handles them as it would alone; the image handles the debug events
// carry are closed at once, or the loader could not delete the program.

#include "tools/keshrun/ProgramWatch.h"

#include <winternl.h>

#include <vector>

#include "tools/keshrun/Launch.h"

namespace {

using QueryInformationProcess = NTSTATUS(NTAPI*)(HANDLE, PROCESSINFOCLASS, PVOID, ULONG, PULONG);

// Offsets in a 32-bit process: PEB.ProcessParameters, and in
// RTL_USER_PROCESS_PARAMETERS the UNICODE_STRINGs ImagePathName and
// CommandLine (Length, MaximumLength, Buffer).
constexpr uintptr_t ProcessParametersOffset = 0x10;
constexpr uintptr_t ImagePathNameOffset = 0x38;
constexpr uintptr_t CommandLineOffset = 0x40;

bool ReadRemote(HANDLE process, uintptr_t address, void* buffer, size_t size) {
  SIZE_T read = 0;
  return ReadProcessMemory(process, reinterpret_cast<void*>(address), buffer, size, &read) &&
         read == size;
}

uint32_t Little32(const unsigned char* bytes) {
  return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
         uint32_t(bytes[3]) << 24;
}

bool ReadRemoteString(HANDLE process, uintptr_t address, std::wstring& text) {
  unsigned char header[8];
  if (!ReadRemote(process, address, header, sizeof header)) return false;
  const size_t length = size_t(header[0] | header[1] << 8) / 2;
  std::vector<wchar_t> buffer(length + 1, 0);
  if (length && !ReadRemote(process, Little32(header + 4), buffer.data(), length * 2))
    return false;
  text.assign(buffer.data(), length);
  return true;
}

// The image path and command line of a 32-bit process from its parameters.
bool ReadProcessParameters(HANDLE process, std::wstring& path, std::wstring& commandLine) {
  const auto query = FindProcedure<QueryInformationProcess>(GetModuleHandleA("ntdll.dll"),
                                                            "NtQueryInformationProcess");
  PROCESS_BASIC_INFORMATION basic;
  ULONG size = 0;
  if (!query || query(process, ProcessBasicInformation, &basic, sizeof basic, &size) != 0)
    return false;
  unsigned char pointer[4];
  if (!ReadRemote(process, uintptr_t(basic.PebBaseAddress) + ProcessParametersOffset, pointer, 4))
    return false;
  const uintptr_t parameters = Little32(pointer);
  return ReadRemoteString(process, parameters + ImagePathNameOffset, path) &&
         ReadRemoteString(process, parameters + CommandLineOffset, commandLine);
}

bool IsBreakpoint(DWORD code) {
  constexpr DWORD Wow64Breakpoint = 0x4000001F;  // STATUS_WX86_BREAKPOINT
  return code == EXCEPTION_BREAKPOINT || code == Wow64Breakpoint;
}

}  // namespace

constexpr DWORD EventWaitMilliseconds = 50;
constexpr DWORD StopLimitMilliseconds = 5000;

bool TProgramWatch::Start(PROCESS_INFORMATION& started) {
  if (!Job_.WatchProgram) {
    if (StartSuspended(Job_, 0, started)) return true;
    Log_.Error(Job_.WideCommandLine ? "CreateProcessW" : "CreateProcessA", GetLastError());
    return false;
  }
  Ready_.Reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  Thread_.Reset(CreateThread(nullptr, 0, ThreadMain, this, 0, nullptr));
  if (!Ready_.Valid() || !Thread_.Valid()) {
    Log_.Error("CreateThread", GetLastError());
    return false;
  }
  WaitForSingleObject(Ready_.Get(), INFINITE);
  if (!StartedOk_) {
    Log_.Error(Job_.WideCommandLine ? "CreateProcessW" : "CreateProcessA", StartError_);
    return false;
  }
  started = Started_;
  return true;
}

DWORD WINAPI TProgramWatch::ThreadMain(void* self) {
  static_cast<TProgramWatch*>(self)->Debug();
  return 0;
}

// The thread that starts a process with DEBUG_PROCESS is its debugger.
void TProgramWatch::Debug() {
  StartedOk_ = StartSuspended(Job_, DEBUG_PROCESS, Started_);
  StartError_ = GetLastError();
  // Should this helper die, its debuggees run on rather than die with it.
  if (StartedOk_) DebugSetProcessKillOnExit(FALSE);
  SetEvent(Ready_.Get());
  if (!StartedOk_) return;
  while (!RootExited_ && Child_ == 0 && !InterlockedCompareExchange(&StopRequested_, 0, 0)) {
    DEBUG_EVENT event;
    if (!WaitForDebugEvent(&event, EventWaitMilliseconds)) continue;
    DWORD status = DBG_CONTINUE;
    Handle(event, status);
    ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
  }
  if (!RootExited_) Detach();
}

void TProgramWatch::Stop() {
  if (!Thread_.Valid()) return;
  InterlockedExchange(&StopRequested_, 1);
  WaitForSingleObject(Thread_.Get(), StopLimitMilliseconds);
}

void TProgramWatch::Handle(DEBUG_EVENT& event, DWORD& status) {
  switch (event.dwDebugEventCode) {
    case CREATE_PROCESS_DEBUG_EVENT:
      if (event.u.CreateProcessInfo.hFile) CloseHandle(event.u.CreateProcessInfo.hFile);
      if (event.dwProcessId != Started_.dwProcessId && Child_ == 0) ChildCreated(event);
      break;
    case LOAD_DLL_DEBUG_EVENT:
      if (event.u.LoadDll.hFile) CloseHandle(event.u.LoadDll.hFile);
      break;
    case EXCEPTION_DEBUG_EVENT: {
      // The first breakpoint of each process is the debugger's own.
      bool& seen = event.dwProcessId == Started_.dwProcessId ? RootBreakpointSeen_
                                                              : ChildBreakpointSeen_;
      if (IsBreakpoint(event.u.Exception.ExceptionRecord.ExceptionCode) && !seen &&
          event.u.Exception.dwFirstChance) {
        seen = true;
      } else {
        status = DBG_EXCEPTION_NOT_HANDLED;
      }
      break;
    }
    case EXIT_PROCESS_DEBUG_EVENT:
      if (event.dwProcessId == Started_.dwProcessId) RootExited_ = true;
      break;
  }
}

void TProgramWatch::ChildCreated(const DEBUG_EVENT& event) {
  Child_ = event.dwProcessId;
  HANDLE own = nullptr;
  // The event's handle belongs to the debugging; a copy outlives it.
  DuplicateHandle(GetCurrentProcess(), event.u.CreateProcessInfo.hProcess, GetCurrentProcess(),
                  &own, SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, 0);
  ChildProcess_.Reset(own);
  std::wstring path, commandLine;
  if (!ReadProcessParameters(event.u.CreateProcessInfo.hProcess, path, commandLine)) {
    Log_.Error("ReadProcessParameters", GetLastError());
    return;
  }
  Log_.Line("{\"event\":\"program\"," + NumberMember("pid", Child_) + "," +
            HexMember("path", Utf8OfWide(path)) + "," +
            HexMember("cmdline", Utf8OfWide(commandLine)) + "," +
            HexMember("cmdline_ansi", AnsiOfWide(commandLine)) + "}");
}

void TProgramWatch::Detach() {
  if (Child_ != 0) DebugActiveProcessStop(Child_);
  DebugActiveProcessStop(Started_.dwProcessId);
}

void TProgramWatch::CheckChildExit() {
  if (!ChildProcess_.Valid() || ChildExitLogged_ ||
      WaitForSingleObject(Thread_.Get(), 0) != WAIT_OBJECT_0 ||
      WaitForSingleObject(ChildProcess_.Get(), 0) != WAIT_OBJECT_0)
    return;
  DWORD code = 0;
  GetExitCodeProcess(ChildProcess_.Get(), &code);
  Log_.Line("{\"event\":\"program-exit\"," + NumberMember("code", code) + "}");
  ChildExitLogged_ = true;
}
