// What the helper reads about another process of the run: its image path,
// its command line from its process parameters, and its parent. Each
// returns false (or the failed call) when the process does not (yet) tell.
#pragma once

#include <string>

#include "support/Win32.h"

// The call that failed and its error number (an NTSTATUS for the query).
struct TRemoteFailure {
  const char* Call = nullptr;  // null: no failure
  DWORD Code = 0;
};

// The image path and command line of a process of this helper's bitness,
// from its process parameters (needs PROCESS_QUERY_INFORMATION and
// PROCESS_VM_READ).
TRemoteFailure ReadProcessParameters(HANDLE process, std::wstring& path, std::wstring& commandLine);

// The Win32 path of the process's image. Wine names a process only once
// it has mapped its image, a few milliseconds after it was created.
bool ReadImagePath(HANDLE process, std::wstring& path);

// True when `process` is the only handle open on its process: its
// creator has let go of the one CreateProcess gave it.
bool OnlyHandle(HANDLE process);

// The id of the process that created it.
bool ReadParentId(HANDLE process, DWORD& parent);

// True when this helper can read the process's parameters: both 32-bit,
// or both under WOW64.
bool SameBitness(HANDLE process);
