// The start of the program under test.

#include "tools/keshrun/Launch.h"

#include <string.h>

#include <vector>

#include "tools/keshrun/WideText.h"

bool ApplyEnvironment(const TJob& job, TRunLog& log) {
  for (const auto& variable : job.Environment)
    SetEnvironmentVariableA(variable.first.c_str(), variable.second.c_str());
  for (const auto& variable : job.WideEnvironment) {
    std::wstring name, value;
    if (!WideOfUtf8(variable.first, name) || !WideOfUtf8(variable.second, value)) {
      log.Error("MultiByteToWideChar", ERROR_NO_UNICODE_TRANSLATION);
      return false;
    }
    if (!SetEnvironmentVariableW(name.c_str(), value.c_str())) {
      log.Error("SetEnvironmentVariableW", GetLastError());
      return false;
    }
  }
  for (const std::string& variable : job.Unset) {
    std::wstring name;
    // Removing a variable that is not set fails with ERROR_ENVVAR_NOT_FOUND.
    if (!WideOfUtf8(variable, name) ||
        (!SetEnvironmentVariableW(name.c_str(), nullptr) && GetLastError() != ERROR_ENVVAR_NOT_FOUND)) {
      log.Error("SetEnvironmentVariableW", GetLastError());
      return false;
    }
  }
  return true;
}

namespace {

// The ANSI code page's bytes for `wide`; false when it has no exact ones.
bool AnsiSpelling(const std::wstring& wide, std::string& ansi) {
  BOOL lossy = FALSE;
  const int size = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), int(wide.size()),
                                       nullptr, 0, nullptr, &lossy);
  if (size <= 0 || lossy) return false;
  ansi.resize(size_t(size));
  return WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), int(wide.size()), &ansi[0],
                             size, nullptr, nullptr) == size;
}

}  // namespace

// The current directory is UTF-8 either way: it goes to CreateProcessW as
// it is, and to CreateProcessA only when the ANSI code page can spell it.
DWORD StartSuspended(const TJob& job, DWORD flags, PROCESS_INFORMATION& started) {
  std::wstring wideDirectory;
  if (!WideOfUtf8(job.Directory, wideDirectory)) return ERROR_NO_UNICODE_TRANSLATION;
  const bool hasDirectory = !job.Directory.empty();
  flags |= CREATE_SUSPENDED;
  if (!job.WideCommandLine) {
    std::string ansiDirectory;
    if (hasDirectory && !AnsiSpelling(wideDirectory, ansiDirectory))
      return ERROR_NO_UNICODE_TRANSLATION;
    const char* directory = hasDirectory ? ansiDirectory.c_str() : nullptr;
    std::vector<char> commandLine(job.CommandLine.begin(), job.CommandLine.end());
    commandLine.push_back(0);
    STARTUPINFOA startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, flags, nullptr,
                        directory, &startup, &started))
      return GetLastError();
    return NO_ERROR;
  }
  std::wstring commandLine;
  if (!WideOfUtf8(job.CommandLine, commandLine)) return ERROR_NO_UNICODE_TRANSLATION;
  STARTUPINFOW startup;
  memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  if (!CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, FALSE, flags, nullptr,
                      hasDirectory ? wideDirectory.c_str() : nullptr, &startup, &started))
    return GetLastError();
  return NO_ERROR;
}
