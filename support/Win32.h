// The one place that includes <windows.h>, with its macros set once, and the
// move-only owners of the Win32 handle kinds the loader uses. Each owner
// knows the API's own "empty" value, closes what it holds when destroyed
// and leaves the thread's last error as it found it.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef STRICT
#define STRICT
#endif
#include <windows.h>
// The NT calls that the NT family's holds are taken with.
#include <winternl.h>

template <typename Traits>
class TUniqueHandle {
public:
  using Type = typename Traits::Type;

  TUniqueHandle() = default;
  explicit TUniqueHandle(Type value) : Value_(value) {}
  TUniqueHandle(TUniqueHandle&& other) noexcept : Value_(other.Release()) {}
  TUniqueHandle& operator=(TUniqueHandle&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  TUniqueHandle(const TUniqueHandle&) = delete;
  TUniqueHandle& operator=(const TUniqueHandle&) = delete;
  ~TUniqueHandle() { Reset(); }

  Type Get() const { return Value_; }
  bool Valid() const { return Value_ != Traits::Empty(); }
  Type* Receive() {
    Reset();
    return &Value_;
  }
  Type Release() {
    Type value = Value_;
    Value_ = Traits::Empty();
    return value;
  }
  // Keeps the thread's last error across the release: an owner that goes
  // out of scope between a failed call and the reading of its error must
  // not change the number.
  void Reset(Type value = Traits::Empty()) {
    if (Value_ != Traits::Empty()) {
      const DWORD error = GetLastError();
      Traits::Close(Value_);
      SetLastError(error);
    }
    Value_ = value;
  }

private:
  Type Value_ = Traits::Empty();
};

struct FileHandleTraits {
  using Type = HANDLE;
  static Type Empty() { return INVALID_HANDLE_VALUE; }
  static void Close(Type value) { CloseHandle(value); }
};

struct KernelHandleTraits {  // process, thread and token handles: empty is NULL
  using Type = HANDLE;
  static Type Empty() { return nullptr; }
  static void Close(Type value) { CloseHandle(value); }
};

struct RegistryKeyTraits {
  using Type = HKEY;
  static Type Empty() { return nullptr; }
  static void Close(Type value) { RegCloseKey(value); }
};

struct WindowTraits {
  using Type = HWND;
  static Type Empty() { return nullptr; }
  static void Close(Type value) { DestroyWindow(value); }
};

using TUniqueFileHandle = TUniqueHandle<FileHandleTraits>;
using TUniqueKernelHandle = TUniqueHandle<KernelHandleTraits>;
using TUniqueRegistryKey = TUniqueHandle<RegistryKeyTraits>;
using TUniqueWindow = TUniqueHandle<WindowTraits>;

// Both handles of a PROCESS_INFORMATION, closed together.
struct TProcessInformation {
  TUniqueKernelHandle Process;
  TUniqueKernelHandle Thread;
};

// An entry point that some systems lack, with its type; null when the
// module is not loaded or does not export the name.
template <typename Function>
Function FindProcedure(HMODULE module, const char* name) {
  if (!module) return nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// Runs an undo step when the scope ends, whether normally or by an exception.
template <typename Action>
class TScopeExit {
public:
  explicit TScopeExit(Action action) : Action_(action) {}
  TScopeExit(const TScopeExit&) = delete;
  TScopeExit& operator=(const TScopeExit&) = delete;
  ~TScopeExit() { Action_(); }

private:
  Action Action_;
};
