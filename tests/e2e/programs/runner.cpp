// The end-to-end launcher and box watcher: starts the program under test as
// a job file says, answers every message box of any process by the job's
// policy, and writes what it saw as JSON lines (texts as hex, never converted).

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "JsonLines.h"
#include "support/Win32.h"

namespace {

// Exit codes of the runner's own: the log says which case it was.
constexpr int TimeoutExitCode = 124;
constexpr int RunnerErrorExitCode = 125;
constexpr int UnanswerableExitCode = 126;

constexpr DWORD PollMilliseconds = 20;
// A box is read once it has looked the same, and visible, for this long.
constexpr DWORD StableMilliseconds = 60;

struct TJob {
  std::string LogPath;
  std::string CommandLine;                 // exact bytes; UTF-8 when WideCommandLine
  bool WideCommandLine = false;            // started with CreateProcessW, as Explorer does
  std::string Directory;                   // the program's current directory; empty: the runner's
  std::vector<std::pair<std::string, std::string>> Environment;
  // Set with SetEnvironmentVariableW after Environment: the values are
  // UTF-8, for names the ANSI code page cannot spell.
  std::vector<std::pair<std::string, std::string>> WideEnvironment;
  std::vector<std::string> Answers;        // taken in order
  std::string DefaultAnswer = "none";      // once the list is used up
  DWORD TimeoutMilliseconds = 30000;
};

bool BytesOfHex(const std::string& hex, std::string& bytes) {
  if (hex.size() % 2) return false;
  bytes.clear();
  for (size_t i = 0; i < hex.size(); i += 2) {
    char pair[3] = {hex[i], hex[i + 1], 0};
    char* end = nullptr;
    const long value = strtol(pair, &end, 16);
    if (*end) return false;
    bytes += char(value);
  }
  return true;
}

// --- The log ---------------------------------------------------------------

class TLog {
public:
  bool Open(const std::string& path) {
    File_ = fopen(path.c_str(), "wb");
    return File_ != nullptr;
  }
  ~TLog() {
    if (File_) fclose(File_);
  }
  // Each line is flushed at once, so a runner that is killed keeps its log.
  void Line(const std::string& json) {
    if (!File_) {
      fprintf(stderr, "%s\n", json.c_str());
      return;
    }
    fputs(json.c_str(), File_);
    fputc('\n', File_);
    fflush(File_);
  }

private:
  FILE* File_ = nullptr;
};

TLog Log;

void LogError(const std::string& what, DWORD code) {
  Log.Line("{\"event\":\"error\",\"what\":\"" + what + "\",\"code\":" + std::to_string(code) + "}");
}

// --- The job file ------------------------------------------------------------

// Lines "KEY VALUE"; cmdline, directory and env values are hex, env as NAME=HEX.
// cmdline-utf8 and env-utf8 give UTF-8 bytes for the wide calls.
bool ReadJob(const char* path, TJob& job) {
  FILE* file = fopen(path, "rb");
  if (!file) return false;
  char line[65536];
  bool ok = true;
  while (ok && fgets(line, sizeof line, file)) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (text.empty()) continue;
    const size_t space = text.find(' ');
    const std::string key = text.substr(0, space);
    const std::string value = space == std::string::npos ? "" : text.substr(space + 1);
    if (key == "log") {
      job.LogPath = value;
    } else if (key == "cmdline") {
      ok = BytesOfHex(value, job.CommandLine);
    } else if (key == "directory") {
      ok = BytesOfHex(value, job.Directory) && !job.Directory.empty();
    } else if (key == "cmdline-utf8") {
      ok = BytesOfHex(value, job.CommandLine);
      job.WideCommandLine = true;
    } else if (key == "env" || key == "env-utf8") {
      auto& variables = key == "env" ? job.Environment : job.WideEnvironment;
      const size_t equals = value.find('=');
      std::string bytes;
      ok = equals != std::string::npos && BytesOfHex(value.substr(equals + 1), bytes);
      if (ok) variables.emplace_back(value.substr(0, equals), bytes);
    } else if (key == "answer") {
      job.Answers.push_back(value);
    } else if (key == "default") {
      job.DefaultAnswer = value;
    } else if (key == "timeout") {
      job.TimeoutMilliseconds = DWORD(strtoul(value.c_str(), nullptr, 10));
    } else {
      ok = false;
    }
  }
  fclose(file);
  return ok && !job.CommandLine.empty();
}

// --- Message boxes -------------------------------------------------------------

struct TButton {
  int Id;
  const char* Name;
};
const TButton Buttons[] = {{IDOK, "ok"},         {IDCANCEL, "cancel"},   {IDABORT, "abort"},
                           {IDRETRY, "retry"},   {IDIGNORE, "ignore"},   {IDYES, "yes"},
                           {IDNO, "no"},         {IDTRYAGAIN, "tryagain"}, {IDCONTINUE, "continue"},
                           {IDHELP, "help"}};

struct TBoxReading {
  std::string Caption;
  std::string Text;
  std::vector<const TButton*> Buttons;
  bool Visible = false;

  bool operator==(const TBoxReading& other) const {
    return Caption == other.Caption && Text == other.Text && Buttons == other.Buttons &&
           Visible == other.Visible;
  }
};

// WM_GETTEXT with a time limit: a hung owner must not hang the runner.
bool ReadWindowText(HWND window, std::string& text) {
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutA(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 1000, &length))
    return false;
  std::vector<char> buffer(length + 2, 0);
  DWORD_PTR copied = 0;
  if (!SendMessageTimeoutA(window, WM_GETTEXT, WPARAM(buffer.size()), LPARAM(buffer.data()),
                           SMTO_ABORTIFHUNG, 1000, &copied))
    return false;
  text.assign(buffer.data(), copied);
  return true;
}

bool ReadBox(HWND box, TBoxReading& reading) {
  reading = TBoxReading();
  reading.Visible = IsWindowVisible(box) != FALSE;
  char caption[4096];
  const int length = GetWindowTextA(box, caption, sizeof caption);
  reading.Caption.assign(caption, length > 0 ? length : 0);
  HWND textControl = GetDlgItem(box, 0xFFFF);
  if (textControl && !ReadWindowText(textControl, reading.Text)) return false;
  // Wine keeps the buttons a box does not use, hidden; Windows never makes them.
  for (const TButton& button : Buttons) {
    HWND control = GetDlgItem(box, button.Id);
    if (control && IsWindowVisible(control)) reading.Buttons.push_back(&button);
  }
  return true;
}

struct TWatchedBox {
  HWND Window;
  TBoxReading Reading;
  DWORD StableSince;     // tick of the first reading equal to Reading
  bool Answered = false;
  bool Seen = false;     // found in the latest sweep
};

class TBoxWatcher {
public:
  explicit TBoxWatcher(const TJob& job) : Job_(job) {}

  // One sweep over the top-level windows: new boxes are watched, boxes that
  // have stayed the same long enough are logged and answered.
  void Sweep() {
    for (TWatchedBox& box : Boxes_) box.Seen = false;
    EnumWindows(Visit, LPARAM(this));
    for (size_t i = 0; i < Boxes_.size();) {
      if (!Boxes_[i].Seen) {
        Boxes_.erase(Boxes_.begin() + long(i));
      } else {
        ++i;
      }
    }
  }

  // At a timeout: the boxes that were never answered, as last read.
  void LogPending() const {
    for (const TWatchedBox& box : Boxes_)
      if (!box.Answered)
        Log.Line("{\"event\":\"pending\",\"caption\":\"" + HexOf(box.Reading.Caption) +
                 "\",\"text\":\"" + HexOf(box.Reading.Text) + "\",\"visible\":" +
                 (box.Reading.Visible ? "true" : "false") + "}");
  }

private:
  static BOOL CALLBACK Visit(HWND window, LPARAM self) {
    char className[64];
    if (GetClassNameA(window, className, sizeof className) && strcmp(className, "#32770") == 0)
      reinterpret_cast<TBoxWatcher*>(self)->Watch(window);
    return TRUE;
  }

  void Watch(HWND window) {
    TWatchedBox* box = Find(window);
    if (!box) {
      Boxes_.push_back(TWatchedBox{window, TBoxReading(), GetTickCount()});
      box = &Boxes_.back();
      ReadBox(window, box->Reading);
    }
    box->Seen = true;
    if (box->Answered) return;
    TBoxReading reading;
    if (!ReadBox(window, reading)) return;
    if (!(reading == box->Reading)) {
      box->Reading = reading;
      box->StableSince = GetTickCount();
      return;
    }
    // A box caught while it is being built has no caption or text yet and
    // is still hidden: only a visible box that has stopped changing is read.
    if (reading.Visible && GetTickCount() - box->StableSince >= StableMilliseconds) Answer(*box);
  }

  TWatchedBox* Find(HWND window) {
    for (TWatchedBox& box : Boxes_)
      if (box.Window == window) return &box;
    return nullptr;
  }

  std::string NextAnswer() {
    if (NextAnswer_ < Job_.Answers.size()) return Job_.Answers[NextAnswer_++];
    return Job_.DefaultAnswer;
  }

  void Answer(TWatchedBox& box) {
    const std::string answer = NextAnswer();
    const TButton* chosen = nullptr;
    std::string buttons;
    for (const TButton* button : box.Reading.Buttons) {
      if (answer == button->Name) chosen = button;
      buttons += std::string(buttons.empty() ? "" : ",") + "\"" + button->Name + "\"";
    }
    DWORD process = 0;
    GetWindowThreadProcessId(box.Window, &process);
    std::string line = "{\"event\":\"box\",\"pid\":" + std::to_string(process) +
                       ",\"caption\":\"" + HexOf(box.Reading.Caption) + "\",\"text\":\"" +
                       HexOf(box.Reading.Text) + "\",\"buttons\":[" + buttons +
                       "],\"answer\":\"" + answer + "\",\"clicked\":" +
                       (chosen ? "true" : "false") + "}";
    Log.Line(line);
    if (chosen) {
      PostMessageA(box.Window, WM_COMMAND, MAKEWPARAM(chosen->Id, BN_CLICKED),
                   LPARAM(GetDlgItem(box.Window, chosen->Id)));
    }
    // A box without the asked-for button means the test expected another
    // box: the run ends at once rather than at the timeout.
    if (!chosen && answer != "none") Unanswerable_ = true;
    box.Answered = true;
  }

public:
  bool Unanswerable() const { return Unanswerable_; }

private:

  const TJob& Job_;
  std::vector<TWatchedBox> Boxes_;
  size_t NextAnswer_ = 0;
  bool Unanswerable_ = false;
};

// --- The program under test ------------------------------------------------------

// Ends the whole tree of the program under test.
void EndTree(const TUniqueKernelHandle& tree, const TProcessInformation& process, UINT code) {
  if (!tree.Valid() || !TerminateJobObject(tree.Get(), code))
    TerminateProcess(process.Process.Get(), code);
  WaitForSingleObject(process.Process.Get(), 5000);
}

// Strict UTF-8 to UTF-16; false for bytes that are no UTF-8.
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

bool ApplyEnvironment(const TJob& job) {
  for (const auto& variable : job.Environment)
    SetEnvironmentVariableA(variable.first.c_str(), variable.second.c_str());
  for (const auto& variable : job.WideEnvironment) {
    std::wstring name, value;
    if (!WideOfUtf8(variable.first, name) || !WideOfUtf8(variable.second, value) ||
        !SetEnvironmentVariableW(name.c_str(), value.c_str())) {
      LogError("SetEnvironmentVariableW", GetLastError());
      return false;
    }
  }
  return true;
}

// CreateProcessA with the job's bytes, or CreateProcessW with their UTF-8
// read as such; the current directory is ANSI bytes either way.
bool StartSuspended(const TJob& job, PROCESS_INFORMATION& started) {
  const char* directory = job.Directory.empty() ? nullptr : job.Directory.c_str();
  if (!job.WideCommandLine) {
    std::vector<char> commandLine(job.CommandLine.begin(), job.CommandLine.end());
    commandLine.push_back(0);
    STARTUPINFOA startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    return CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED,
                          nullptr, directory, &startup, &started) != FALSE;
  }
  std::wstring commandLine, wideDirectory;
  if (!WideOfUtf8(job.CommandLine, commandLine)) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return false;
  }
  if (directory) {
    wchar_t buffer[MAX_PATH];
    const int length = MultiByteToWideChar(CP_ACP, 0, directory, -1, buffer, MAX_PATH);
    if (length <= 0) return false;
    wideDirectory.assign(buffer, size_t(length - 1));
  }
  STARTUPINFOW startup;
  memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  return CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, FALSE, CREATE_SUSPENDED,
                        nullptr, directory ? wideDirectory.c_str() : nullptr, &startup,
                        &started) != FALSE;
}

int RunJob(const TJob& job) {
  if (!ApplyEnvironment(job)) return RunnerErrorExitCode;
  // The job object takes the whole tree, so a timeout ends the program's
  // children too. It does not kill on close: the wineboot that a restart
  // request starts must outlive a run that ended normally.
  TUniqueKernelHandle tree(CreateJobObjectA(nullptr, nullptr));
  PROCESS_INFORMATION started;
  if (!StartSuspended(job, started)) {
    LogError(job.WideCommandLine ? "CreateProcessW" : "CreateProcessA", GetLastError());
    return RunnerErrorExitCode;
  }
  TProcessInformation process{TUniqueKernelHandle(started.hProcess),
                              TUniqueKernelHandle(started.hThread)};
  if (tree.Valid() && !AssignProcessToJobObject(tree.Get(), process.Process.Get()))
    LogError("AssignProcessToJobObject", GetLastError());
  Log.Line("{\"event\":\"start\",\"pid\":" + std::to_string(started.dwProcessId) + "}");
  ResumeThread(process.Thread.Get());
  process.Thread.Reset();

  TBoxWatcher watcher(job);
  const DWORD start = GetTickCount();
  while (WaitForSingleObject(process.Process.Get(), PollMilliseconds) == WAIT_TIMEOUT) {
    watcher.Sweep();
    if (GetTickCount() - start >= job.TimeoutMilliseconds) {
      watcher.LogPending();
      Log.Line("{\"event\":\"timeout\",\"ms\":" + std::to_string(job.TimeoutMilliseconds) + "}");
      EndTree(tree, process, TimeoutExitCode);
      return TimeoutExitCode;
    }
    if (watcher.Unanswerable()) {
      Log.Line("{\"event\":\"unanswerable\"}");
      EndTree(tree, process, UnanswerableExitCode);
      return UnanswerableExitCode;
    }
  }
  DWORD code = 0;
  GetExitCodeProcess(process.Process.Get(), &code);
  Log.Line("{\"event\":\"exit\",\"code\":" + std::to_string(code) + "}");
  return int(code);
}

}  // namespace

// The first Wine processes of a server start the prefix's services and, with
// the first window, its desktop process; all of them inherit the standard
// handles of the process that caused them and outlive it. Run once with
// those handles on /dev/null, this keeps them off any pipe a test reads.
int WarmUp() {
  TUniqueWindow window(CreateWindowExA(0, "STATIC", "warm-up", 0, 0, 0, 0, 0, nullptr, nullptr,
                                       GetModuleHandleA(nullptr), nullptr));
  return window.Valid() ? 0 : RunnerErrorExitCode;
}

int main(int argc, char** argv) {
  if (argc == 2 && strcmp(argv[1], "--warm-up") == 0) return WarmUp();
  TJob job;
  if (argc != 2 || !ReadJob(argv[1], job)) {
    fprintf(stderr, "usage: runner JOBFILE (a readable job with a cmdline)\n");
    return RunnerErrorExitCode;
  }
  if (!Log.Open(job.LogPath)) {
    fprintf(stderr, "runner: cannot write %s\n", job.LogPath.c_str());
    return RunnerErrorExitCode;
  }
  return RunJob(job);
}
