// The stand-in setup program: records what the loader handed it, its current
// directory, the security of its own file and directory, and what the
// installer path on its command line opens, into the file named by
// KESH_STANDIN_REPORT, and plays the script of KESH_STANDIN_SCRIPT against
// the loader window ("restart;lang:1;exit:5", see README.md), starting the
// command line of KESH_STANDIN_CHILD when asked. It also says
// whether it runs under a debugger: an observer must have let it go.

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "JsonLines.h"
#include "support/Crc32.h"
#include "support/Win32.h"

#include <sddl.h>

namespace {

constexpr UINT LoaderControlMessage = WM_USER + 150;

std::string Variable(const char* name) {
  char value[32768];
  const DWORD length = GetEnvironmentVariableA(name, value, sizeof value);
  return length && length < sizeof value ? std::string(value, length) : std::string();
}

// The length of the variable that KESH_STANDIN_PROBE names: -1 when the
// environment has no such variable, 0 when it has one with an empty value.
long long ProbeLength() {
  const std::string name = Variable("KESH_STANDIN_PROBE");
  if (name.empty()) return -1;
  char value[32768];
  SetLastError(NO_ERROR);
  const DWORD length = GetEnvironmentVariableA(name.c_str(), value, sizeof value);
  if (length == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return -1;
  return length;
}

class TReport {
public:
  explicit TReport(const std::string& path) : File_(fopen(path.c_str(), "ab")) {}
  ~TReport() {
    if (File_) fclose(File_);
  }
  // A JSON line of ready-made members.
  void Line(const std::string& members) {
    if (!File_) return;
    fprintf(File_, "{%s}\n", members.c_str());
    fflush(File_);
  }

private:
  FILE* File_;
};

std::string Member(const char* name, const std::string& json) {
  return std::string("\"") + name + "\":" + json;
}
std::string Hex(const char* name, const std::string& bytes) {
  return Member(name, "\"" + HexOf(bytes) + "\"");
}
std::string Number(const char* name, long long value) {
  return Member(name, std::to_string(value));
}

// The loader window from the "$HEX" after "/SL4 "; parsed here, not by the
// loader's own routines, so a fault there cannot hide itself.
HWND ParseLoaderWindow(const std::string& commandLine, std::string& token) {
  const size_t at = commandLine.find(" /SL4 $");
  if (at == std::string::npos) return nullptr;
  size_t end = at + 7;
  while (end < commandLine.size() && isxdigit(static_cast<unsigned char>(commandLine[end]))) ++end;
  token = commandLine.substr(at + 6, end - (at + 6));
  return reinterpret_cast<HWND>(uintptr_t(strtoul(token.c_str() + 1, nullptr, 16)));
}

// The program as the command line names it: the first parameter, quoted
// or not.
std::string ParseProgramToken(const std::string& commandLine) {
  if (commandLine.empty()) return std::string();
  if (commandLine[0] == '"') {
    const size_t end = commandLine.find('"', 1);
    return commandLine.substr(1, end == std::string::npos ? std::string::npos : end - 1);
  }
  return commandLine.substr(0, commandLine.find(' '));
}

// The quoted installer path behind the window token: "/SL4 $HEX "PATH" ...".
std::string ParseInstallerPath(const std::string& commandLine, const std::string& token) {
  const size_t at = commandLine.find(" /SL4 " + token + " \"");
  if (token.empty() || at == std::string::npos) return std::string();
  const size_t start = at + 6 + token.size() + 2;
  const size_t end = commandLine.find('"', start);
  return end == std::string::npos ? std::string() : commandLine.substr(start, end - start);
}

bool ReadOwnFile(const char* path, std::string& bytes) {
  TUniqueFileHandle file(CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                     0, nullptr));
  if (!file.Valid()) return false;
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(file.Get(), buffer, sizeof buffer, &got, nullptr) && got) bytes.append(buffer, got);
  return true;
}

// The long form of a path the ANSI calls take, in UTF-8: it names the
// file in full whatever the code page can spell. Empty when the path
// names nothing.
std::string LongPathUtf8(const std::wstring& path) {
  std::vector<wchar_t> full(32768);
  const DWORD length = GetLongPathNameW(path.c_str(), full.data(), DWORD(full.size()));
  if (length == 0 || length >= full.size()) return std::string();
  std::vector<char> utf8(length * 3);
  const int size = WideCharToMultiByte(CP_UTF8, 0, full.data(), int(length), utf8.data(),
                                       int(utf8.size()), nullptr, nullptr);
  return size > 0 ? std::string(utf8.data(), size_t(size)) : std::string();
}

std::string LongPathOfAnsi(const std::string& path) {
  std::vector<wchar_t> wide(path.size() + 1);
  const int length = MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide.data(), int(wide.size()));
  return length > 0 ? LongPathUtf8(wide.data()) : std::string();
}

// What the installer path opens through CreateFileA, as the setup program
// would read it: whether it opened (else the error), its bytes' size and
// CRC-32, and the long form of the path.
std::string InstallerMembers(const std::string& installer) {
  std::string bytes;
  SetLastError(0);
  const bool read = !installer.empty() && ReadOwnFile(installer.c_str(), bytes);
  const DWORD error = read ? 0 : GetLastError();
  return Hex("installer", installer) + "," + Number("installer_read", read) + "," +
         Number("installer_error", error) + "," +
         Number("installer_size", read ? (long long)bytes.size() : -1) + "," +
         Number("installer_crc", read ? ComputeCrc32(bytes.data(), bytes.size()) : 0) +
         "," + Hex("installer_long_path", LongPathOfAnsi(installer));
}

// The owner and DACL of a file or directory as SDDL; empty when they cannot
// be read, with the error number in `error`.
std::string SecurityOf(const std::string& path, DWORD& error) {
  const SECURITY_INFORMATION wanted = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  DWORD size = 0;
  GetFileSecurityA(path.c_str(), wanted, nullptr, 0, &size);
  std::vector<char> descriptor(size ? size : 1);
  if (!GetFileSecurityA(path.c_str(), wanted, descriptor.data(), size, &size)) {
    error = GetLastError();
    return std::string();
  }
  char* text = nullptr;
  if (!ConvertSecurityDescriptorToStringSecurityDescriptorA(descriptor.data(), SDDL_REVISION_1,
                                                            wanted, &text, nullptr)) {
    error = GetLastError();
    return std::string();
  }
  const std::string sddl(text);
  LocalFree(text);
  error = 0;
  return sddl;
}

// The security of the program's own file and of the directory it lies in.
std::string SecurityMembers(const std::string& path) {
  const size_t slash = path.find_last_of('\\');
  const std::string directory = slash == std::string::npos ? "." : path.substr(0, slash);
  DWORD fileError = 0, directoryError = 0;
  const std::string file = SecurityOf(path, fileError);
  const std::string folder = SecurityOf(directory, directoryError);
  return Hex("file_sddl", file) + "," + Number("file_sddl_error", fileError) + "," +
         Hex("directory_sddl", folder) + "," + Number("directory_sddl_error", directoryError);
}

void ReportStart(TReport& report, HWND loader, const std::string& token) {
  const std::string commandLine = GetCommandLineA();
  char path[MAX_PATH + 1];
  const DWORD pathLength = GetModuleFileNameA(nullptr, path, sizeof path);
  wchar_t widePath[MAX_PATH + 1];
  const DWORD widePathLength = GetModuleFileNameW(nullptr, widePath, MAX_PATH + 1);
  const std::string longPath =
      widePathLength && widePathLength <= MAX_PATH ? LongPathUtf8(widePath) : std::string();
  std::string own;
  const bool read = ReadOwnFile(path, own);
  char className[256] = "", title[256] = "";
  if (loader) {
    GetClassNameA(loader, className, sizeof className);
    GetWindowTextA(loader, title, sizeof title);
  }
  DWORD loaderProcess = 0;
  if (loader) GetWindowThreadProcessId(loader, &loaderProcess);
  char directory[MAX_PATH + 1];
  DWORD directoryLength = GetCurrentDirectoryA(sizeof directory, directory);
  if (directoryLength >= sizeof directory) directoryLength = 0;
  report.Line(Member("event", "\"start\"") + "," + Hex("cmdline", commandLine) + "," +
              Hex("path", std::string(path, pathLength)) + "," + Hex("long_path", longPath) + "," +
              Hex("program_long_path", LongPathOfAnsi(ParseProgramToken(commandLine))) + "," +
              Hex("current_directory", std::string(directory, directoryLength)) + "," +
              Number("size", read ? (long long)own.size() : -1) + "," +
              Number("crc", read ? ComputeCrc32(own.data(), own.size()) : 0) + "," +
              Hex("window_token", token) + "," + Number("window", (long long)(uintptr_t)loader) +
              "," + Number("is_window", loader && IsWindow(loader)) + "," +
              Hex("window_class", className) + "," + Hex("window_title", title) + "," +
              Number("window_pid", loaderProcess) + "," +
              SecurityMembers(std::string(path, pathLength)) + "," +
              InstallerMembers(ParseInstallerPath(commandLine, token)) + "," +
              Number("pid", GetCurrentProcessId()) + "," +
              Number("probe_length", ProbeLength()) + "," +
              Number("debugger_present", IsDebuggerPresent()));
}

LRESULT Send(HWND loader, UINT message, WPARAM wParam, LPARAM lParam) {
  DWORD_PTR result = 0;
  if (!SendMessageTimeoutA(loader, message, wParam, lParam, SMTO_NORMAL, 10000, &result))
    return -1000000 - LRESULT(GetLastError());
  return LRESULT(result);
}

// One scripted action; returns false when the script asks to exit. The
// events it signals stay in `signalled` while the stand-in lives, so that a
// process that waits for one sees it only while this one runs.
bool Perform(TReport& report, HWND loader, const std::string& action, int& exitCode,
             std::vector<TUniqueKernelHandle>& signalled) {
  const size_t colon = action.find(':');
  const std::string verb = action.substr(0, colon);
  const std::string argument = colon == std::string::npos ? "" : action.substr(colon + 1);
  const long value = strtol(argument.c_str(), nullptr, 0);
  long long result = 0;
  if (verb == "exit") {
    exitCode = int(strtoul(argument.c_str(), nullptr, 0));
    result = exitCode;
  } else if (verb == "restart") {
    result = Send(loader, LoaderControlMessage, 10000, 0);
  } else if (verb == "lang") {
    result = Send(loader, LoaderControlMessage, 10001, LPARAM(value));
  } else if (verb == "control") {  // control:WPARAM[:LPARAM]
    const size_t second = argument.find(':');
    const LPARAM lParam = second == std::string::npos
                              ? 0 : LPARAM(strtol(argument.c_str() + second + 1, nullptr, 0));
    result = Send(loader, LoaderControlMessage, WPARAM(strtoul(argument.c_str(), nullptr, 0)), lParam);
  } else if (verb == "queryend") {
    result = Send(loader, WM_QUERYENDSESSION, 0, 0);
  } else if (verb == "postquit") {
    const DWORD thread = GetWindowThreadProcessId(loader, nullptr);
    result = thread && PostThreadMessageA(thread, WM_QUIT, 0, 0);
  } else if (verb == "box") {
    result = MessageBoxA(nullptr, argument.c_str(), "Stand-in", MB_OKCANCEL);
  } else if (verb == "child") {  // child:detached or child:plain, KESH_STANDIN_CHILD's command line
    std::string commandLine = Variable("KESH_STANDIN_CHILD");
    commandLine.push_back(0);
    STARTUPINFOA startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started;
    result = CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, FALSE,
                            argument == "detached" ? DETACHED_PROCESS : 0, nullptr, nullptr,
                            &startup, &started)
                 ? static_cast<long long>(started.dwProcessId)
                 : -static_cast<long long>(GetLastError());
    if (result > 0) {
      CloseHandle(started.hProcess);
      CloseHandle(started.hThread);
    }
  } else if (verb == "wait") {
    Sleep(DWORD(value));
  } else if (verb == "signal") {  // signal:NAME, a named event set while the stand-in runs
    TUniqueKernelHandle event(CreateEventA(nullptr, TRUE, FALSE, argument.c_str()));
    result = event.Valid() && SetEvent(event.Get());
    if (event.Valid()) signalled.push_back(std::move(event));
  } else if (verb == "await") {  // await:NAME:MS, the wait's result (0 once NAME was signalled)
    const size_t second = argument.find(':');
    TUniqueKernelHandle event(CreateEventA(nullptr, TRUE, FALSE, argument.substr(0, second).c_str()));
    const DWORD limit = second == std::string::npos ? 0 : DWORD(strtoul(argument.c_str() + second + 1, nullptr, 10));
    result = event.Valid() ? static_cast<long long>(WaitForSingleObject(event.Get(), limit)) : -1;
  } else if (verb == "file") {  // file:NAME, a file left in the temporary directory
    char folder[MAX_PATH + 1];
    const DWORD length = GetTempPathA(sizeof folder, folder);
    TUniqueFileHandle file(length && length < sizeof folder
                               ? CreateFileA((std::string(folder, length) + argument).c_str(),
                                             GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr)
                               : INVALID_HANDLE_VALUE);
    result = file.Valid();
  } else {
    result = -1;
  }
  report.Line(Member("event", "\"action\"") + "," + Hex("action", action) + "," +
              Number("result", result));
  return verb != "exit";
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  TReport report(Variable("KESH_STANDIN_REPORT"));
  std::string token;
  HWND loader = ParseLoaderWindow(GetCommandLineA(), token);
  ReportStart(report, loader, token);
  const std::string script = Variable("KESH_STANDIN_SCRIPT");
  int exitCode = 0;
  std::vector<TUniqueKernelHandle> signalled;
  size_t start = 0;
  while (start <= script.size()) {
    size_t end = script.find(';', start);
    if (end == std::string::npos) end = script.size();
    const std::string action = script.substr(start, end - start);
    if (!action.empty() && !Perform(report, loader, action, exitCode, signalled)) break;
    start = end + 1;
  }
  report.Line(Member("event", "\"exit\"") + "," + Number("code", exitCode));
  return exitCode;
}
