// The test process itself: a thread that used GoogleTest leaves no thread
// behind once it ended, so the run ends with the main thread alone.

#include <algorithm>

#include "TestHelpers.h"
#include "support/Win32.h"

namespace {

DWORD WINAPI UseGoogleTestsThreadState(void*) {
  SCOPED_TRACE("kept per thread");
  EXPECT_TRUE(true);
  return 0;
}

// The main thread waits for every other thread at the end of the run: the
// watchers GoogleTest starts for a thread must end with that thread, else
// that wait would never end.
TEST(TestProcess, AThreadThatUsedGoogleTestLeavesNoThreadBehind) {
  const std::vector<DWORD> before = OtherThreadsOfThisProcess();
  TUniqueKernelHandle user(
      CreateThread(nullptr, 0, UseGoogleTestsThreadState, nullptr, 0, nullptr));
  ASSERT_TRUE(user.Valid());
  ASSERT_EQ(WaitForSingleObject(user.Get(), 60000), WAIT_OBJECT_0);
  for (const DWORD id : OtherThreadsOfThisProcess()) {
    if (std::find(before.begin(), before.end(), id) != before.end()) continue;
    TUniqueKernelHandle thread(OpenThread(SYNCHRONIZE, FALSE, id));
    if (!thread.Valid()) continue;  // ended already
    EXPECT_EQ(WaitForSingleObject(thread.Get(), 60000), WAIT_OBJECT_0) << id;
  }
}

// The tests run on a thread of their own, and that thread's watcher is
// the only other one.
TEST(TestProcess, TheTestsRunBesideTheMainThreadAndOneWatcher) {
  SCOPED_TRACE("kept per thread");
  EXPECT_EQ(OtherThreadsOfThisProcess().size(), 2u);
}

}  // namespace
