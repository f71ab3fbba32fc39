// The tree watch's thread and the end of a run. Wine posts a job's
// JOB_OBJECT_MSG_NEW_PROCESS as the process is created; its wineboot waits
// about 0.1 s before it asks the prefix's windows to end the session, and
// has started, and its creator has let go of it, some 20 ms after its
// creation: it is ended in between.

#include "tools/keshrun/TreeWatch.h"

#include <string.h>

#include <optional>
#include <vector>

#include "tools/keshrun/ProcessInfo.h"
#include "tools/keshrun/WideText.h"

namespace {

constexpr ULONG_PTR JobKey = 1;
constexpr ULONG_PTR StopKey = 2;
constexpr DWORD NameLimitMilliseconds = 2000;
constexpr DWORD MemberRights =
    PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | PROCESS_TERMINATE | SYNCHRONIZE;

// The program ExitWindowsEx starts: wineboot --end-session, --shutdown or
// --kill (EWX_FORCE, which ends every process of the prefix).
bool IsShutdown(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"\\/");
  const std::wstring name = path.substr(slash == std::wstring::npos ? 0 : slash + 1);
  return _wcsicmp(name.c_str(), L"wineboot.exe") == 0;
}

// The ids of the processes in the job now.
std::vector<DWORD> Members(HANDLE tree) {
  for (DWORD room = 64; room <= 65536; room *= 4) {
    std::vector<ULONG_PTR> buffer(2 + room, 0);
    auto* list = reinterpret_cast<JOBOBJECT_BASIC_PROCESS_ID_LIST*>(buffer.data());
    const DWORD size = DWORD(buffer.size() * sizeof(ULONG_PTR));
    if (QueryInformationJobObject(tree, JobObjectBasicProcessIdList, list, size, nullptr)) {
      if (list->NumberOfProcessIdsInList < list->NumberOfAssignedProcesses) continue;
      return std::vector<DWORD>(list->ProcessIdList,
                                list->ProcessIdList + list->NumberOfProcessIdsInList);
    }
    if (GetLastError() != ERROR_MORE_DATA) break;
  }
  return std::vector<DWORD>();
}

DWORD ActiveProcesses(HANDLE tree) {
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting;
  memset(&accounting, 0, sizeof accounting);
  if (!QueryInformationJobObject(tree, JobObjectBasicAccountingInformation, &accounting,
                                 sizeof accounting, nullptr))
    return 0;
  return accounting.ActiveProcesses;
}

struct TSurvivor {
  DWORD Id;
  TUniqueKernelHandle Process;
  std::wstring Path;
  std::wstring CommandLine;
  bool CommandLineRead;   // false for a process of the other bitness
};

}  // namespace

bool TTreeWatch::Start() {
  Port_.Reset(CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1));
  JOBOBJECT_ASSOCIATE_COMPLETION_PORT association = {reinterpret_cast<void*>(JobKey), Port_.Get()};
  if (!Port_.Valid() ||
      !SetInformationJobObject(Tree_, JobObjectAssociateCompletionPortInformation, &association,
                               sizeof association)) {
    Log_.Error("SetInformationJobObject", GetLastError());
    return false;
  }
  Thread_.Reset(CreateThread(nullptr, 0, ThreadMain, this, 0, nullptr));
  if (!Thread_.Valid()) {
    Log_.Error("CreateThread", GetLastError());
    return false;
  }
  return true;
}

void TTreeWatch::Stop() {
  if (!Thread_.Valid()) return;
  PostQueuedCompletionStatus(Port_.Get(), 0, StopKey, nullptr);
  WaitForSingleObject(Thread_.Get(), INFINITE);
  Thread_.Reset();
}

DWORD WINAPI TTreeWatch::ThreadMain(void* self) {
  static_cast<TTreeWatch*>(self)->Watch();
  return 0;
}

void TTreeWatch::Watch() {
  for (;;) {
    DWORD message = 0;
    ULONG_PTR key = 0;
    OVERLAPPED* detail = nullptr;
    if (!GetQueuedCompletionStatus(Port_.Get(), &message, &key, &detail, INFINITE)) return;
    if (key == StopKey) return;
    // The OVERLAPPED pointer of a job's message is the process id.
    if (key == JobKey && message == JOB_OBJECT_MSG_NEW_PROCESS)
      Joined(DWORD(reinterpret_cast<ULONG_PTR>(detail)));
  }
}

void TTreeWatch::Joined(DWORD id) {
  TUniqueKernelHandle process(OpenProcess(MemberRights, FALSE, id));
  if (!process.Valid()) return;
  std::wstring path;
  const DWORD start = GetTickCount();
  while (!ReadImagePath(process.Get(), path)) {
    if (WaitForSingleObject(process.Get(), 1) == WAIT_OBJECT_0 ||
        GetTickCount() - start >= NameLimitMilliseconds)
      return;
  }
  Names_[id] = path;
  if (IsShutdown(path)) Refuse(id, process.Get(), start);
}

// Ended before its start is complete, a wineboot would fail its caller's
// CreateProcess, and ExitWindowsEx with it: the caller must see its
// request accepted, as Windows would accept it. ExitWindowsEx closes its
// handle of the wineboot as soon as CreateProcess has returned; Wine's
// other signs of a complete start come too early (the name, the creation
// time) or cannot be read across bitness (the PEB).
void TTreeWatch::Refuse(DWORD id, HANDLE process, DWORD start) {
  if (RefuseShutdown_)
    while (!OnlyHandle(process) && GetTickCount() - start < NameLimitMilliseconds &&
           WaitForSingleObject(process, 1) == WAIT_TIMEOUT) {
    }
  const bool ended = RefuseShutdown_ && TerminateProcess(process, 0) != FALSE;
  if (ended) Ended_.insert(id);
  DWORD parent = 0;
  ReadParentId(process, parent);
  const auto by = Names_.find(parent);
  Log_.Restart(id, parent, by == Names_.end() ? std::string() : Utf8OfWide(by->second), ended);
}

DWORD TTreeWatch::EndTree(DWORD root, UINT code) {
  Stop();
  std::vector<TSurvivor> survivors;
  for (const DWORD id : Members(Tree_)) {
    if (id == root || Ended_.count(id)) continue;
    TSurvivor survivor{id, TUniqueKernelHandle(OpenProcess(MemberRights, FALSE, id)), L"", L"", false};
    if (!survivor.Process.Valid()) continue;  // it ended meanwhile
    if (!ReadImagePath(survivor.Process.Get(), survivor.Path)) {
      const auto known = Names_.find(id);
      if (known != Names_.end()) survivor.Path = known->second;
    }
    // A shutdown asked for just before the end, which the thread had not
    // yet seen.
    if (IsShutdown(survivor.Path)) {
      Refuse(id, survivor.Process.Get(), GetTickCount());
      if (Ended_.count(id)) continue;
    }
    std::wstring parametersPath;
    survivor.CommandLineRead =
        SameBitness(survivor.Process.Get()) &&
        !ReadProcessParameters(survivor.Process.Get(), parametersPath, survivor.CommandLine).Call;
    survivors.push_back(std::move(survivor));
  }
  TerminateJobObject(Tree_, code);
  const DWORD start = GetTickCount();
  DWORD left = ActiveProcesses(Tree_);
  while (left != 0 && GetTickCount() - start < TreeEndLimitMilliseconds) {
    Sleep(PollMilliseconds);
    left = ActiveProcesses(Tree_);
  }
  for (const TSurvivor& survivor : survivors) {
    const bool ended = WaitForSingleObject(survivor.Process.Get(), 0) == WAIT_OBJECT_0;
    std::optional<std::string> commandLine;
    if (survivor.CommandLineRead) commandLine = Utf8OfWide(survivor.CommandLine);
    Log_.Survivor(survivor.Id, Utf8OfWide(survivor.Path), commandLine, ended);
  }
  Log_.Ended(left);
  return left;
}
