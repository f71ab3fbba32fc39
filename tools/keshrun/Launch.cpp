// The start of the program under test.

#include "tools/keshrun/Launch.h"

#include <string.h>

#include <vector>

bool WideOfUtf8(const std::string& utf8, std::wstring& wide) {
  wide.clear();
  if (utf8.empty()) return true;
  const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                         int(utf8.size()), nullptr, 0);
  if (length <= 0) return false;
  wide.resize(size_t(length));
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), int(utf8.size()),
                             &wide[0], length) == length;
}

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

// The current directory is ANSI bytes either way.
DWORD StartSuspended(const TJob& job, DWORD flags, PROCESS_INFORMATION& started) {
  const char* directory = job.Directory.empty() ? nullptr : job.Directory.c_str();
  flags |= CREATE_SUSPENDED;
  if (!job.WideCommandLine) {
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
  std::wstring commandLine, wideDirectory;
  if (!WideOfUtf8(job.CommandLine, commandLine)) return ERROR_NO_UNICODE_TRANSLATION;
  if (directory) {
    wchar_t buffer[MAX_PATH];
    const int length = MultiByteToWideChar(CP_ACP, 0, directory, -1, buffer, MAX_PATH);
    if (length <= 0) return GetLastError();
    wideDirectory.assign(buffer, size_t(length - 1));
  }
  STARTUPINFOW startup;
  memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  if (!CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, FALSE, flags, nullptr,
                      directory ? wideDirectory.c_str() : nullptr, &startup, &started))
    return GetLastError();
  return NO_ERROR;
}
