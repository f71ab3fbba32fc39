// The restart launcher: runs a command line (the loader) beside the restart
// observer, optionally with a token that lacks the shutdown privilege, logs
// the top-level windows left when it ends, and exits with its exit code.
// Usage: restartcheck LOG [--observer OBSERVER_LOG WATCHED_DIR LIFETIME_MS]
//                     [--no-shutdown-privilege] -- COMMAND_LINE

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "JsonLines.h"
#include "support/Win32.h"

namespace {

// Returned for the launcher's own failures: bad usage, a log that cannot be opened, or a process
// or token that could not be made. The command's exit code passes through unchanged, so a command
// that itself ends with 125 differs only in the log, where an "exit" event appears.
constexpr int LauncherErrorExitCode = 125;
constexpr DWORD ReadyPollMilliseconds = 20;
constexpr DWORD ReadyLimitMilliseconds = 15000;
constexpr DWORD ObserverGraceMilliseconds = 10000;

// Shared by the logging helpers and the window callback. main opens it before Run and closes it
// afterwards, so nothing may log outside that span.
FILE* Log = nullptr;

void LogLine(const std::string& json) { WriteJsonLine(Log, json); }

// `what` goes into the JSON unescaped, so it must hold no quotes or backslashes; the callers pass
// plain literals.
void LogError(const char* what, DWORD code) {
  LogLine(std::string("{\"event\":\"error\",\"what\":\"") + what + "\",\"code\":" +
          std::to_string(code) + "}");
}

struct TOptions {
  std::string LogPath;
  std::string ObserverLog;
  std::string WatchedDirectory;
  // Kept as text because it is pasted into the observer's command line; Run converts it to a
  // number for its own wait.
  std::string ObserverLifetime;
  bool WithoutShutdownPrivilege = false;
  std::string CommandLine;  // exact bytes after "-- "
};

// The words before "--" are parsed with the C run-time's rules; the command
// line after "-- " is taken byte for byte from GetCommandLineA.
bool ReadOptions(TOptions& options) {
  const char* line = GetCommandLineA();
  // The first " -- " splits the line, so a later one stays in the command: "restartcheck log --
  // a.exe -- b" runs "a.exe -- b".
  const char* separator = strstr(line, " -- ");
  if (!separator || __argc < 3) return false;
  options.CommandLine = separator + 4;
  options.LogPath = __argv[1];
  for (int i = 2; i < __argc && strcmp(__argv[i], "--") != 0; ++i) {
    // The bound keeps all three operands inside __argv. The increments leave i on the last
    // operand, and the loop's own ++i then steps past it.
    if (strcmp(__argv[i], "--observer") == 0 && i + 3 < __argc) {
      options.ObserverLog = __argv[++i];
      options.WatchedDirectory = __argv[++i];
      options.ObserverLifetime = __argv[++i];
    } else if (strcmp(__argv[i], "--no-shutdown-privilege") == 0) {
      options.WithoutShutdownPrivilege = true;
    } else {
      return false;
    }
  }
  return !options.CommandLine.empty();
}

std::string ObserverPath() {
  char path[MAX_PATH + 1];
  const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string own(path, length);
  // Adding 1 keeps the backslash. Without any backslash, npos + 1 wraps to 0 and the bare file
  // name remains.
  return own.substr(0, own.find_last_of('\\') + 1) + "observer.exe";
}

// Searches only the first 4095 bytes, leaving one for the terminator strstr needs. A file that
// does not exist yet counts as not holding the text, which lets StartObserver poll for it.
bool FileHolds(const std::string& path, const char* text) {
  FILE* file = fopen(path.c_str(), "rb");
  if (!file) return false;
  char buffer[4096];
  const size_t got = fread(buffer, 1, sizeof buffer - 1, file);
  fclose(file);
  buffer[got] = 0;
  return strstr(buffer, text) != nullptr;
}

// A null token means the launcher's own rights, through CreateProcessA. The command line is copied
// because both calls take a writable, zero-terminated buffer. `process` is set only on success.
bool Start(HANDLE token, std::string commandLine, TProcessInformation& process) {
  std::vector<char> line(commandLine.begin(), commandLine.end());
  line.push_back(0);
  STARTUPINFOA startup;
  memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started;
  const BOOL made = token ? CreateProcessAsUserA(token, nullptr, line.data(), nullptr, nullptr,
                                                 FALSE, 0, nullptr, nullptr, &startup, &started)
                          : CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0,
                                           nullptr, nullptr, &startup, &started);
  if (!made) return false;
  process.Process.Reset(started.hProcess);
  process.Thread.Reset(started.hThread);
  return true;
}

// Starts the observer and waits until its window exists.
bool StartObserver(const TOptions& options, TProcessInformation& observer) {
  const std::string line = "\"" + ObserverPath() + "\" \"" + options.ObserverLog + "\" \"" +
                           options.WatchedDirectory + "\" " + options.ObserverLifetime;
  if (!Start(nullptr, line, observer)) {
    LogError("start observer", GetLastError());
    return false;
  }
  // The limit counts rounds, not measured time: 15000 / 20 gives at most 750 polls.
  for (DWORD waited = 0; waited < ReadyLimitMilliseconds; waited += ReadyPollMilliseconds) {
    if (FileHolds(options.ObserverLog, "\"ready\"")) return true;
    // This wait is also the pause between polls. An observer that exits early ends the loop at
    // once and is reported as not ready.
    if (WaitForSingleObject(observer.Process.Get(), ReadyPollMilliseconds) == WAIT_OBJECT_0) break;
  }
  LogError("observer not ready", 0);
  return false;
}

// The own token with SeShutdownPrivilege deleted; what AdjustTokenPrivileges
// then says for it is logged, so a test sees what the loader will see.
bool MakeTokenWithoutShutdownPrivilege(TUniqueKernelHandle& restricted) {
  TUniqueKernelHandle own;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, own.Receive())) {
    LogError("OpenProcessToken", GetLastError());
    return false;
  }
  LUID_AND_ATTRIBUTES deleted;
  memset(&deleted, 0, sizeof deleted);
  LookupPrivilegeValueA(nullptr, "SeShutdownPrivilege", &deleted.Luid);
  if (!CreateRestrictedToken(own.Get(), 0, 0, nullptr, 1, &deleted, 0, nullptr,
                             restricted.Receive())) {
    LogError("CreateRestrictedToken", GetLastError());
    return false;
  }
  TOKEN_PRIVILEGES privileges;
  memset(&privileges, 0, sizeof privileges);
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Luid = deleted.Luid;
  privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  // This call can return TRUE without enabling anything: for a privilege the token lacks, it
  // succeeds and sets ERROR_NOT_ALL_ASSIGNED. That is why the result and the error are both
  // logged.
  const BOOL adjusted = AdjustTokenPrivileges(restricted.Get(), FALSE, &privileges, 0, nullptr,
                                              nullptr);
  LogLine("{\"event\":\"token\",\"adjusted\":" + std::to_string(adjusted) + ",\"error\":" +
          std::to_string(GetLastError()) + "}");
  return true;
}

BOOL CALLBACK LogWindow(HWND window, LPARAM) {
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  // Starting empty, the buffers still give valid strings when a window has no title or a query
  // fails.
  char className[256] = "", title[256] = "";
  GetClassNameA(window, className, sizeof className);
  GetWindowTextA(window, title, sizeof title);
  // Class and title are written as hex, so quotes or backslashes in them cannot break the JSON
  // line.
  LogLine("{\"event\":\"window\",\"pid\":" + std::to_string(process) + ",\"class\":\"" +
          HexOf(className) + "\",\"title\":\"" + HexOf(title) + "\"}");
  return TRUE;
}

int Run(const TOptions& options) {
  TProcessInformation observer;
  // The observer must be ready before the loader starts, or it could miss the first events.
  if (!options.ObserverLog.empty() && !StartObserver(options, observer))
    return LauncherErrorExitCode;
  TUniqueKernelHandle token;
  if (options.WithoutShutdownPrivilege && !MakeTokenWithoutShutdownPrivilege(token))
    return LauncherErrorExitCode;
  TProcessInformation loader;
  if (!Start(token.Get(), options.CommandLine, loader)) {
    LogError("start", GetLastError());
    return LauncherErrorExitCode;
  }
  LogLine("{\"event\":\"start\",\"pid\":" + std::to_string(GetProcessId(loader.Process.Get())) +
          ",\"observer\":" +
          std::to_string(observer.Process.Valid() ? GetProcessId(observer.Process.Get()) : 0) +
          ",\"self\":" + std::to_string(GetCurrentProcessId()) + "}");
  // Waits for the started process alone, not its children. The window list is taken after this, so
  // it shows what outlived the loader.
  WaitForSingleObject(loader.Process.Get(), INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(loader.Process.Get(), &code);
  EnumWindows(LogWindow, 0);
  // The runner's job ends every process in it once the runner leaves, so the
  // launcher stays until the observer has seen the end-session sequence.
  if (observer.Process.Valid()) {
    // A lifetime of "5000" allows 5000 + 10000 = 15000 ms. Running over is only logged and leaves
    // the exit code alone.
    const DWORD lifetime = DWORD(strtoul(options.ObserverLifetime.c_str(), nullptr, 10));
    if (WaitForSingleObject(observer.Process.Get(), lifetime + ObserverGraceMilliseconds) !=
        WAIT_OBJECT_0)
      LogError("observer did not end", 0);
  }
  LogLine("{\"event\":\"exit\",\"code\":" + std::to_string(code) + "}");
  // Codes above INT_MAX turn negative here but keep their 32 bits, so the parent process reads the
  // same value.
  return int(code);
}

}  // namespace

int main() {
  TOptions options;
  if (!ReadOptions(options)) {
    fprintf(stderr, "usage: restartcheck LOG [--observer LOG DIR MS] [--no-shutdown-privilege] -- COMMAND_LINE\n");
    return LauncherErrorExitCode;
  }
  Log = fopen(options.LogPath.c_str(), "wb");
  if (!Log) return LauncherErrorExitCode;
  const int code = Run(options);
  fclose(Log);
  return code;
}
