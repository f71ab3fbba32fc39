// The watch over the run's whole tree, through the job's completion port:
// every process that joins the job is named; a shutdown that a process of
// the tree asks for (ExitWindowsEx, which Wine carries out by starting
// wineboot as the caller's child) is logged as a restart request of its
// parent and, for kesh run, ended before it reaches the prefix; and at the end of the
// run every process still in the job is logged as a survivor and ended.
#pragma once

#include <map>
#include <set>
#include <string>

#include "support/Win32.h"
#include "tools/keshrun/RunLog.h"

// How long the end of a tree may take, and how often the helper looks at
// the tree meanwhile; the run's own wait for its program polls as often.
constexpr DWORD TreeEndLimitMilliseconds = 5000;
constexpr DWORD PollMilliseconds = 20;

class TTreeWatch {
public:
  // With `refuseShutdown` a shutdown is ended as soon as it is named;
  // without, it is logged and left to run, as in the restart tests.
  TTreeWatch(HANDLE tree, bool refuseShutdown, TRunLog& log)
      : Tree_(tree), RefuseShutdown_(refuseShutdown), Log_(log) {}
  TTreeWatch(const TTreeWatch&) = delete;
  TTreeWatch& operator=(const TTreeWatch&) = delete;
  ~TTreeWatch() { Stop(); }

  // Ties the job to a port and starts the thread that reads it; false
  // with the error logged. Called before any process joins the job.
  bool Start();
  // Lets the thread handle what has arrived, then ends it.
  void Stop();
  // Stops the watch, logs each process of the job but `root` as a
  // survivor, ends the whole job with `code` and waits for it; logs and
  // returns how many processes still ran when the wait gave up.
  DWORD EndTree(DWORD root, UINT code);

private:
  static DWORD WINAPI ThreadMain(void* self);
  void Watch();
  void Joined(DWORD process);
  // Logs the shutdown `process` as a restart request of its parent and,
  // when refusing, ends it once its start is complete.
  void Refuse(DWORD id, HANDLE process, DWORD start);

  HANDLE Tree_;
  bool RefuseShutdown_;
  TRunLog& Log_;
  TUniqueKernelHandle Port_;
  TUniqueKernelHandle Thread_;
  // Owned by the thread while it runs, by EndTree after Stop:
  std::map<DWORD, std::wstring> Names_;   // process id -> image path, of every member
  std::set<DWORD> Ended_;                 // the shutdowns the watch ended itself
};
