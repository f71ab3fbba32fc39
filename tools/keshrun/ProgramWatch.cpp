// The debugger half of the observation. Exceptions other than each
// process's first breakpoint go back to the debuggee unhandled, so that
// it handles them as it would alone; the image handles the debug events
// carry are closed at once, or the loader could not delete the program.

#include "tools/keshrun/ProgramWatch.h"

#include "tools/keshrun/Launch.h"
#include "tools/keshrun/ProcessInfo.h"
#include "tools/keshrun/WideText.h"

namespace {

bool IsBreakpoint(DWORD code) {
  constexpr DWORD Wow64Breakpoint = 0x4000001F;  // STATUS_WX86_BREAKPOINT
  return code == EXCEPTION_BREAKPOINT || code == Wow64Breakpoint;
}

}  // namespace

constexpr DWORD EventWaitMilliseconds = 50;
constexpr DWORD StopLimitMilliseconds = 5000;

bool TProgramWatch::Start(PROCESS_INFORMATION& started) {
  const char* const startCall = Job_.WideCommandLine ? "CreateProcessW" : "CreateProcessA";
  if (!Job_.WatchProgram) {
    const DWORD error = StartSuspended(Job_, 0, started);
    if (error != NO_ERROR) Log_.Error(startCall, error);
    return error == NO_ERROR;
  }
  Ready_.Reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  if (!Ready_.Valid()) {
    Log_.Error("CreateEventA", GetLastError());
    return false;
  }
  Thread_.Reset(CreateThread(nullptr, 0, ThreadMain, this, 0, nullptr));
  if (!Thread_.Valid()) {
    Log_.Error("CreateThread", GetLastError());
    return false;
  }
  WaitForSingleObject(Ready_.Get(), INFINITE);
  if (StartError_ != NO_ERROR) {
    Log_.Error(startCall, StartError_);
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
  StartError_ = StartSuspended(Job_, DEBUG_PROCESS, Started_);
  // Should this helper die, its debuggees run on rather than die with it.
  if (StartError_ == NO_ERROR) DebugSetProcessKillOnExit(FALSE);
  SetEvent(Ready_.Get());
  if (StartError_ != NO_ERROR) return;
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
  // The event's handle belongs to the debugging; a copy outlives it. Without
  // the copy the run goes on, and the log holds no exit of the program.
  if (DuplicateHandle(GetCurrentProcess(), event.u.CreateProcessInfo.hProcess,
                      GetCurrentProcess(), &own, SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE,
                      0))
    ChildProcess_.Reset(own);
  else
    Log_.Error("DuplicateHandle", GetLastError());
  std::wstring path, commandLine;
  const TRemoteFailure failure =
      ReadProcessParameters(event.u.CreateProcessInfo.hProcess, path, commandLine);
  if (failure.Call) {
    Log_.Error(failure.Call, failure.Code);
    return;
  }
  Log_.Program(Child_, Utf8OfWide(path), Utf8OfWide(commandLine), AnsiOfWide(commandLine));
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
  Log_.ProgramExit(code);
  ChildExitLogged_ = true;
}
