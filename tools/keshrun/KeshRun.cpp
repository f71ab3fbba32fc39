// keshrun: runs a program as a job file says, in a job object that holds
// its whole tree; answers the message boxes of that tree, observes its
// first child (the setup program) from outside, ends the tree at the time
// limit or when the program has ended, and logs what it saw as JSON lines
// (tools/RunProtocol.h). kesh run and the end-to-end tests both drive it.

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "support/Win32.h"
#include "tools/keshrun/BoxAnswerer.h"
#include "tools/keshrun/Job.h"
#include "tools/keshrun/Launch.h"
#include "tools/keshrun/ProgramWatch.h"
#include "tools/keshrun/RunLog.h"
#include "tools/keshrun/TreeWatch.h"
#include "tools/keshrun/WideText.h"
#include "tools/keshrun/WindowsVersion.h"

namespace {

// Exit codes of the helper's own: the log says which case it was.
constexpr int TimeoutExitCode = 124;
constexpr int HelperErrorExitCode = 125;
constexpr int UnanswerableExitCode = 126;
constexpr int InterruptedExitCode = 130;
// The exit code of the processes a run ends when it is over.
constexpr UINT SurvivorExitCode = 1;

// Why the wait ended early: the timeout, a box that could not be answered
// as asked, or kesh's cancel. The debuggees are let go before the tree is ended.
int EndEarly(TLogEvent event, int code, TTreeWatch& treeWatch, const TProcessInformation& process,
             TProgramWatch& watch, TRunLog& log) {
  watch.Stop();
  log.EndedEarly(event);
  treeWatch.EndTree(GetProcessId(process.Process.Get()), UINT(code));
  WaitForSingleObject(process.Process.Get(), TreeEndLimitMilliseconds);
  return code;
}

// Should the helper itself end early, the tree ends with it. NO_ERROR, or
// the error of SetInformationJobObject.
DWORD KillOnClose(HANDLE tree) {
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
  memset(&limits, 0, sizeof limits);
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(tree, JobObjectExtendedLimitInformation, &limits, sizeof limits))
    return GetLastError();
  return NO_ERROR;
}

int RunJob(const TJob& job, TRunLog& log) {
  if (!ApplyEnvironment(job, log)) return HelperErrorExitCode;
  log.System(GetACP());
  TWindowsVersion version;
  if (!version.Apply(job, log)) return HelperErrorExitCode;
  // The job object takes the whole tree, so that the answerer knows its
  // boxes and the end of the run ends the program's children too.
  TUniqueKernelHandle tree(CreateJobObjectA(nullptr, nullptr));
  if (!tree.Valid()) {
    log.Error("CreateJobObjectA", GetLastError());
    return HelperErrorExitCode;
  }
  const DWORD limitError = KillOnClose(tree.Get());
  if (limitError != NO_ERROR) {
    log.Error("SetInformationJobObject", limitError);
    return HelperErrorExitCode;
  }
  TTreeWatch treeWatch(tree.Get(), job.RefuseShutdown, log);
  if (!treeWatch.Start()) return HelperErrorExitCode;
  // Wine starts the prefix's desktop process from the first process that
  // needs it, as that process's child: had the program under test to
  // start it, the desktop would be its first child, not the setup program.
  GetDesktopWindow();
  TProgramWatch watch(job, log);
  PROCESS_INFORMATION started;
  if (!watch.Start(started)) return HelperErrorExitCode;
  TProcessInformation process{TUniqueKernelHandle(started.hProcess),
                              TUniqueKernelHandle(started.hThread)};
  if (!AssignProcessToJobObject(tree.Get(), process.Process.Get())) {
    log.Error("AssignProcessToJobObject", GetLastError());
    watch.Stop();
    TerminateProcess(process.Process.Get(), HelperErrorExitCode);
    return HelperErrorExitCode;
  }
  log.Start(started.dwProcessId);
  ResumeThread(process.Thread.Get());
  process.Thread.Reset();

  TBoxAnswerer answerer(job, tree.Get(), log);
  std::wstring cancel;
  if (!WideOfUtf8(job.CancelPath, cancel)) cancel.clear();
  const DWORD start = GetTickCount();
  while (WaitForSingleObject(process.Process.Get(), PollMilliseconds) == WAIT_TIMEOUT) {
    watch.CheckChildExit();
    answerer.Sweep();
    if (GetTickCount() - start >= job.TimeoutMilliseconds) {
      answerer.LogPending();
      return EndEarly(LogEvents::Timeout, TimeoutExitCode, treeWatch, process, watch, log);
    }
    if (answerer.Unanswerable())
      return EndEarly(LogEvents::Unanswerable, UnanswerableExitCode, treeWatch, process, watch, log);
    if (!cancel.empty() && GetFileAttributesW(cancel.c_str()) != INVALID_FILE_ATTRIBUTES)
      return EndEarly(LogEvents::Interrupted, InterruptedExitCode, treeWatch, process, watch, log);
  }
  watch.Stop();
  watch.CheckChildExit();
  DWORD code = 0;
  GetExitCodeProcess(process.Process.Get(), &code);
  log.Exit(code, GetTickCount() - start);
  // What the program left running is ended before the run's folder goes.
  treeWatch.EndTree(started.dwProcessId, SurvivorExitCode);
  return int(code);
}

// The first Wine processes of a server start the prefix's services and, with
// the first window, its desktop process; all of them inherit the standard
// handles of the process that caused them and outlive it. Run once with
// those handles on /dev/null, this keeps them off any pipe a caller reads.
int WarmUp() {
  TUniqueWindow window(CreateWindowExA(0, "STATIC", "warm-up", 0, 0, 0, 0, 0, nullptr, nullptr,
                                       GetModuleHandleA(nullptr), nullptr));
  return window.Valid() ? 0 : HelperErrorExitCode;
}

}  // namespace

// The wide entry: the job's path may lie outside the ANSI code page.
int wmain(int argc, wchar_t** argv) {
  if (argc == 2 && wcscmp(argv[1], L"--warm-up") == 0) return WarmUp();
  TJob job;
  FILE* const jobFile = argc == 2 ? _wfopen(argv[1], L"rb") : nullptr;
  const bool read = jobFile && ReadJob(jobFile, job);
  if (jobFile) fclose(jobFile);
  if (!read) {
    fprintf(stderr, "usage: keshrun JOBFILE (a readable job with a cmdline)\n");
    return HelperErrorExitCode;
  }
  // The log's path is UTF-8: the run's folder may lie outside the ANSI code page.
  std::wstring logPath;
  TRunLog log;
  if (!WideOfUtf8(job.LogPath, logPath) || !log.Open(_wfopen(logPath.c_str(), L"wb"))) {
    fprintf(stderr, "keshrun: cannot write %s\n", job.LogPath.c_str());
    return HelperErrorExitCode;
  }
  // The log's first line has told kesh which version this helper speaks.
  if (job.Protocol != RunProtocolVersion) {
    fprintf(stderr, "keshrun: the job is of version %u of the run protocol, this helper's is %u\n",
            unsigned(job.Protocol), unsigned(RunProtocolVersion));
    return HelperErrorExitCode;
  }
  const int code = RunJob(job, log);
  if (job.CloseDesktop) PostMessageA(GetDesktopWindow(), WM_CLOSE, 0, 0);
  return code;
}
