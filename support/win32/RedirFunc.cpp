// The WOW64 file-system redirection guard and its start-up, and the file
// operations that run inside it. Owns the two entry points found at
// start-up and RedirectionAvailable; nothing here raises.

#include "support/win32/RedirFunc.h"

#include "support/win32/CmnFunc2.h"
#include "support/win32/PathFunc.h"

namespace {

using TDisableRedirection = BOOL(WINAPI*)(PVOID* savedValue);
using TRevertRedirection = BOOL(WINAPI*)(PVOID savedValue);
using TIsProcessorFeaturePresent = BOOL(WINAPI*)(DWORD feature);

// Both set by InitRedirection, or both null: redirection control is absent.
TDisableRedirection DisableRedirection = nullptr;
TRevertRedirection RevertRedirection = nullptr;

template <typename Function>
Function FindKernelFunction(const char* name) {
  return FindProcedure<Function>(GetModuleHandleA("kernel32.dll"), name);
}

// The floating-point control words, which the start-up code of some
// shell extensions changes while a DLL loads.
struct TFloatingPointControl {
  uint16_t X87 = 0;
  uint32_t Sse = 0;
  bool HasSse = false;
};

// The Windows 95 family has no IsProcessorFeaturePresent and does not enable
// SSE, where touching MXCSR would fault: there only the x87 word is kept.
bool SseEnabled() {
  const auto isPresent = FindKernelFunction<TIsProcessorFeaturePresent>("IsProcessorFeaturePresent");
  return isPresent && isPresent(PF_XMMI_INSTRUCTIONS_AVAILABLE);
}

TFloatingPointControl SaveFloatingPointControl() {
  TFloatingPointControl control;
#if defined(__i386__) || defined(__x86_64__)
  __asm__ __volatile__("fnstcw %0" : "=m"(control.X87));
  control.HasSse = SseEnabled();
  if (control.HasSse) __asm__ __volatile__("stmxcsr %0" : "=m"(control.Sse));
#endif
  return control;
}

void RestoreFloatingPointControl(const TFloatingPointControl& control) {
#if defined(__i386__) || defined(__x86_64__)
  __asm__ __volatile__("fnclex\n\tfldcw %0" : : "m"(control.X87));
  if (control.HasSse) __asm__ __volatile__("ldmxcsr %0" : : "m"(control.Sse));
#endif
}

// Loaded by its full path in the system directory: by its bare name the
// search would start in the installer's own folder, where a planted DLL of
// that name would be loaded in its place.
void LoadShell32() {
  char directory[MAX_PATH];
  const UINT length = GetSystemDirectoryA(directory, sizeof directory);
  if (length == 0 || length >= sizeof directory) return;
  const Text path = AppendPathDelimiter(Text(directory, length)) + Text("shell32.dll");
  const UINT previousMode = SetErrorMode(SEM_NOOPENFILEERRORBOX);
  const TFloatingPointControl control = SaveFloatingPointControl();
  LoadLibraryA(path.CStr());  // never freed: it stays loaded for the process
  RestoreFloatingPointControl(control);
  SetErrorMode(previousMode);
}

// Runs an operation inside the guard and leaves the last OS error as the
// operation set it, not as the resume of the redirection did.
template <typename Result, typename Operation>
Result RunGuarded(bool suspendRedirection, Result failed, Operation operation) {
  TRedirectionState state;
  if (!SuspendRedirection(suspendRedirection, state)) return failed;
  Result result;
  DWORD error;
  {
    auto resume = [&state] { ResumeRedirection(state); };
    TScopeExit<decltype(resume)> resumeOnExit(resume);
    result = operation();
    error = GetLastError();
  }
  SetLastError(error);
  return result;
}

}  // namespace

void InitRedirection() {
  const auto disable = FindKernelFunction<TDisableRedirection>("Wow64DisableWow64FsRedirection");
  const auto revert = FindKernelFunction<TRevertRedirection>("Wow64RevertWow64FsRedirection");
  if (disable && revert) {
    DisableRedirection = disable;
    RevertRedirection = revert;
  }
  LoadShell32();
  // Has the system's message table looked up once at start-up, so that no
  // later error text is the first to load it.
  SystemErrorText(0x4C783AFB);
}

bool RedirectionAvailable() { return DisableRedirection != nullptr; }

bool SuspendRedirection(bool suspend, TRedirectionState& state) {
  state.Suspended = false;
  if (!suspend) return true;
  if (!RedirectionAvailable()) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return false;
  }
  if (!DisableRedirection(&state.SavedValue)) return false;
  state.Suspended = true;
  return true;
}

void ResumeRedirection(const TRedirectionState& state) {
  if (state.Suspended) RevertRedirection(state.SavedValue);
}

BOOL GuardedDeleteFile(bool suspendRedirection, const Text& path) {
  return RunGuarded<BOOL>(suspendRedirection, FALSE, [&] { return DeleteFileA(path.CStr()); });
}

bool GuardedPathExists(bool suspendRedirection, const Text& path) {
  return RunGuarded<bool>(suspendRedirection, false, [&] { return PathExists(path); });
}
