// Unique "ke-" names, the loader's temporary directory, deletion with
// bounded retries and the computer restart. Owns the unique-name generator.
// MakeUniqueName and MakeTempDirectory raise Exception; the rest never raise.

#include "support/InstFunc.h"

#include <string.h>

#include "messages/Msgs.h"
#include "support/CmnFunc2.h"
#include "support/PathFunc.h"
#include "support/RedirFunc.h"
#include "support/Win32.h"

namespace {

const char Base32Digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUV";
const uint32_t LastNameValue = 0x1FFFFFF;  // 25 bits: always five digits
const uint32_t NameDigits = 5;

// Linear congruential generator modulo 2^32; its top 25 bits are uniform
// over the full period.
uint32_t GeneratorState = 0;

void WriteBase32Digits(char* out, uint32_t value) {
  for (uint32_t i = NameDigits; i > 0; --i) {
    out[i - 1] = Base32Digits[value & 31];
    value >>= 5;
  }
}

}  // namespace

Text ToBase32Text(uint32_t value) {
  char digits[NameDigits];
  WriteBase32Digits(digits, value);
  return Text(digits, NameDigits);
}

void SeedUniqueNames(uint32_t seed) { GeneratorState = seed; }

uint32_t NextUniqueNameValue() {
  GeneratorState = GeneratorState * 1664525u + 1013904223u;
  return GeneratorState >> 7;
}

Text MakeUniqueNameFrom(uint32_t start, TPathTakenTest isTaken, bool suspendRedirection,
                        const Text& directory, const Text& extension) {
  const Text prefix = AppendPathDelimiter(directory);
  // One candidate text whose digits are rewritten in place on each pass.
  Text candidate = prefix + Text("ke-00000") + extension;
  char* digits = candidate.MutableData() + prefix.Length() + 3;
  uint32_t value = start & LastNameValue;
  for (;;) {
    value = value == LastNameValue ? 0 : value + 1;
    if (value == (start & LastNameValue))
      throw Exception(FormatMessageId1(msgNoUniqueName, StripTrailingDelimiters(prefix)));
    WriteBase32Digits(digits, value);
    if (!isTaken(suspendRedirection, candidate)) return candidate;
  }
}

Text MakeUniqueName(bool suspendRedirection, const Text& directory, const Text& extension) {
  return MakeUniqueNameFrom(NextUniqueNameValue(), GuardedPathExists, suspendRedirection,
                            directory, extension);
}

Text MakeTempDirectory() {
  for (;;) {
    const Text name = MakeUniqueName(false, FindTempDirectory(), ".tmp");
    if (CreateDirectoryA(name.CStr(), nullptr)) return name;
    const DWORD error = GetLastError();
    // Another process took the name after it was tested: draw a new one.
    if (error == ERROR_ALREADY_EXISTS) continue;
    throw Exception(FormatErrorReport(FormatMessageId1(msgDirectoryCreateFailed, name), error));
  }
}

void DeleteFileWithRetriesUsing(TDeleteAttempt deleteFile, TRetryWait wait,
                                bool suspendRedirection, const Text& path, int32_t maxAttempts,
                                uint32_t firstRetryDelay, uint32_t laterRetryDelay) {
  for (int32_t attempt = 0; attempt < maxAttempts; ++attempt) {
    if (attempt == 1) wait(firstRetryDelay);
    if (attempt >= 2) wait(laterRetryDelay);
    if (deleteFile(suspendRedirection, path)) return;
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return;
  }
}

namespace {

void SleepMilliseconds(uint32_t milliseconds) { Sleep(milliseconds); }

}  // namespace

void DeleteFileWithRetries(bool suspendRedirection, const Text& path, int32_t maxAttempts,
                           uint32_t firstRetryDelay, uint32_t laterRetryDelay) {
  DeleteFileWithRetriesUsing(GuardedDeleteFile, SleepMilliseconds, suspendRedirection, path,
                             maxAttempts, firstRetryDelay, laterRetryDelay);
}

// --- Restart --------------------------------------------------------------------

void ShowRestartFailure() {
  // Both texts as stored: an empty caption stays empty rather than becoming
  // the system's default one.
  MessageBoxA(nullptr, MessageTable[msgRestartFailed].CStr(), MessageTable[msgErrorCaption].CStr(),
              MB_OK | MB_ICONEXCLAMATION);
}

namespace {

// False when the shutdown privilege could not be enabled. AdjustTokenPrivileges
// succeeds even when it grants nothing; only its last error tells.
bool EnableShutdownPrivilege() {
  TUniqueKernelHandle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY,
                        token.Receive()))
    return false;
  TOKEN_PRIVILEGES privileges;
  memset(&privileges, 0, sizeof privileges);
  LookupPrivilegeValueA(nullptr, "SeShutdownPrivilege", &privileges.Privileges[0].Luid);
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  AdjustTokenPrivileges(token.Get(), FALSE, &privileges, 0, nullptr, nullptr);
  return GetLastError() == ERROR_SUCCESS;
}

}  // namespace

void RebootComputer() {
  // The Windows 95 family has no privileges to ask for.
  if (PlatformId() == VER_PLATFORM_WIN32_NT && !EnableShutdownPrivilege()) {
    ShowRestartFailure();
    return;
  }
  if (!ExitWindowsEx(EWX_REBOOT, 0)) ShowRestartFailure();
}
