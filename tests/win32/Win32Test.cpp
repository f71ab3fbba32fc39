// The handle owners of support/Win32.h: a release between a failed call
// and the reading of its error leaves that error as it was.

#include "TestHelpers.h"
#include "support/Win32.h"

namespace {

// A value no handle of this process has: closing it fails and sets the
// last error, which an owner must not let through.
HANDLE BogusHandle() { return reinterpret_cast<HANDLE>(uintptr_t(0x7FFF0FF8)); }
HWND BogusWindow() { return reinterpret_cast<HWND>(uintptr_t(0x7FFF0FF8)); }

TEST(Win32Owners, ReleaseKeepsTheLastError) {
  const struct {
    const char* Name;
    void (*Release)();
    DWORD (*CloseDirectly)();  // the error the bare close leaves
  } cases[] = {
      {"kernel handle", [] { TUniqueKernelHandle(BogusHandle()).Reset(); },
       [] { CloseHandle(BogusHandle()); return GetLastError(); }},
      {"file handle", [] { TUniqueFileHandle owner(BogusHandle()); },
       [] { CloseHandle(BogusHandle()); return GetLastError(); }},
      {"window", [] { TUniqueWindow(BogusWindow()).Reset(); },
       [] { DestroyWindow(BogusWindow()); return GetLastError(); }},
  };
  const DWORD Reported = ERROR_SHARING_VIOLATION;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    SetLastError(Reported);
    ASSERT_NE(c.CloseDirectly(), Reported) << "the bare close must change the error";
    SetLastError(Reported);
    c.Release();
    EXPECT_EQ(GetLastError(), Reported);
  }
}

}  // namespace
