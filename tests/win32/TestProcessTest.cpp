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

// The creation time of a thread of this process, as a 64-bit count.
uint64_t CreatedAt(DWORD id) {
  TUniqueKernelHandle thread(OpenThread(THREAD_QUERY_INFORMATION, FALSE, id));
  FILETIME created, exited, kernel, user;
  if (!thread.Valid() || !GetThreadTimes(thread.Get(), &created, &exited, &kernel, &user)) return 0;
  return (uint64_t(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

// The tests run on a thread of their own: the process's first thread, the
// one main runs on, is another and older. (Wine may start threads of its
// own in a process, so their number says nothing.)
TEST(TestProcess, TheTestsRunOnAThreadOfTheirOwn) {
  const uint64_t mine = CreatedAt(GetCurrentThreadId());
  ASSERT_NE(mine, 0u);
  uint64_t first = mine;
  for (const DWORD id : OtherThreadsOfThisProcess()) {
    const uint64_t created = CreatedAt(id);
    if (created != 0 && created < first) first = created;
  }
  EXPECT_LT(first, mine) << "no thread of this process is older than the tests' own";
}

}  // namespace
