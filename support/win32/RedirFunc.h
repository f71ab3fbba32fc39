// The WOW64 file-system redirection guard, its start-up, and the file
// operations run inside it with the last OS error of the operation kept.
// Owns RedirectionAvailable and the two entry points found at start-up.
#pragma once

#include "support/Base.h"
#include "support/Win32.h"

struct TRedirectionState {
  bool Suspended = false;      // this guard switched redirection off
  void* SavedValue = nullptr;  // what Wow64DisableWow64FsRedirection handed back
};

// Finds the redirection entry points, loads shell32.dll from the system
// directory and primes the system's message table. Runs once at start-up.
void InitRedirection();
bool RedirectionAvailable();

// True when the caller may go on; on false the last OS error says why
// (1 when redirection control is unavailable).
bool SuspendRedirection(bool suspend, TRedirectionState& state);
void ResumeRedirection(const TRedirectionState& state);

// DeleteFileA and PathExists inside the guard; the last OS error afterwards
// is the operation's own.
BOOL GuardedDeleteFile(bool suspendRedirection, const Text& path);
bool GuardedPathExists(bool suspendRedirection, const Text& path);
