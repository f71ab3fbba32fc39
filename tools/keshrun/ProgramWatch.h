// The start of the program under test and the observation of its first
// child (the setup program) from outside. Watching, the program is started
// by a thread of its own that is its debugger until that child is created:
// the child's image path and command line are read from its process
// parameters while it is still held at creation, then the debugger lets
// both go, so neither runs on with a debugger. The thread only handles
// debug events, so a debuggee is never held while the answerer waits for
// one of its windows.
#pragma once

#include <string>

#include "support/Win32.h"
#include "tools/keshrun/Job.h"
#include "tools/keshrun/RunLog.h"

class TProgramWatch {
public:
  TProgramWatch(const TJob& job, TRunLog& log) : Job_(job), Log_(log) {}
  TProgramWatch(const TProgramWatch&) = delete;
  TProgramWatch& operator=(const TProgramWatch&) = delete;
  ~TProgramWatch() { Stop(); }

  // Starts the program suspended; false with the error logged.
  bool Start(PROCESS_INFORMATION& started);
  // Lets every debuggee go and waits for the debugger thread to end.
  void Stop();
  // Logs the child's exit code once it has ended (after Stop, or once the
  // debugger thread has ended by itself).
  void CheckChildExit();

private:
  static DWORD WINAPI ThreadMain(void* self);
  void Debug();
  void Handle(DEBUG_EVENT& event, DWORD& status);
  void ChildCreated(const DEBUG_EVENT& event);
  void Detach();

  const TJob& Job_;
  TRunLog& Log_;
  TUniqueKernelHandle Thread_;
  TUniqueKernelHandle Ready_;          // set by the thread once it has tried to start
  PROCESS_INFORMATION Started_ = {};   // the thread's start, handed to Start
  DWORD StartError_ = NO_ERROR;       // the thread's start: NO_ERROR or why it failed
  volatile LONG StopRequested_ = 0;
  // Owned by the debugger thread while it runs:
  bool RootExited_ = false;
  bool RootBreakpointSeen_ = false;
  bool ChildBreakpointSeen_ = false;
  DWORD Child_ = 0;
  TUniqueKernelHandle ChildProcess_;
  bool ChildExitLogged_ = false;
};
