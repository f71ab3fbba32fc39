// The handle owners of support/Win32.h: a release between a failed call
// and the reading of its error leaves that error as it was.

#include "TestHelpers.h"
#include "support/Win32.h"

namespace {

// Handles that this process had and closed: closing them again fails and
// sets the last error, which an owner must not let through. Values that
// never were handles are avoided: under Wine, a run of this test with such
// values once crashed at the process's exit.
HANDLE StaleHandle() {
  static const HANDLE stale = [] {
    const HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    CloseHandle(event);
    return event;
  }();
  return stale;
}
HWND StaleWindow() {
  static const HWND stale = [] {
    const HWND window = CreateWindowExA(0, "STATIC", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    DestroyWindow(window);
    return window;
  }();
  return stale;
}

TEST(Win32Owners, ReleaseKeepsTheLastError) {
  const struct {
    const char* Name;
    void (*Release)();
    DWORD (*CloseDirectly)();  // the error the bare close leaves
  } cases[] = {
      {"kernel handle", [] { TUniqueKernelHandle(StaleHandle()).Reset(); },
       [] { CloseHandle(StaleHandle()); return GetLastError(); }},
      {"file handle", [] { TUniqueFileHandle owner(StaleHandle()); },
       [] { CloseHandle(StaleHandle()); return GetLastError(); }},
      {"window", [] { TUniqueWindow(StaleWindow()).Reset(); },
       [] { DestroyWindow(StaleWindow()); return GetLastError(); }},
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
