// kesh run on Windows: keshrun.exe started natively, no Wine, in a run
// folder of its own under the user's temporary folder (the job, the
// helper's log and the TMP the installer gets), removed when the run is
// over. The options that only pick a Wine prefix or locale are refused.

#include "tools/kesh/run/Run.h"

#include <chrono>
#include <filesystem>

#include "support/Win32.h"
#include "tools/kesh/files/FileSystem.h"
#include "tools/kesh/text/win32/WideText.h"

namespace {

namespace fs = std::filesystem;

// The helper's own start and the end of a tree at the timeout, on top of
// the run's time limit.
constexpr DWORD HelperGraceSeconds = 60;

void RefuseWineOptions(const TRunOptions& options) {
  const char* none = ", and on Windows there is none: the installer runs natively";
  if (!options.Arch.empty()) throw ERunFailure(std::string("--arch picks a Wine prefix") + none);
  if (!options.Prefix.empty()) throw ERunFailure(std::string("--prefix names a Wine prefix") + none);
  if (!options.WindowsVersion.empty())
    throw ERunFailure(std::string("--windows-version sets the version Wine reports") + none +
                      ", on the Windows it is");
  if (!options.Screenshots.empty())
    throw ERunFailure(std::string("--screenshots draws the boxes on a private X display under Wine") +
                      none);
  if (options.Locale != TRunOptions().Locale)
    throw ERunFailure(std::string("--lang sets the language of a Wine prefix") + none +
                      ", in this user's language (/Lang=NAME among the installer's arguments "
                      "picks one of its languages)");
}

// The folder of one run, removed with all it holds when the run is over.
class TRunFolder {
public:
  TRunFolder() {
    wchar_t temporary[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, temporary);
    if (length == 0 || length > MAX_PATH)
      throw ERunFailure("the temporary folder of this user is unknown (GetTempPathW)");
    const std::wstring runs = std::wstring(temporary, length) + L"kesh-runs";
    CreateDirectoryW(runs.c_str(), nullptr);
    for (DWORD attempt = 0; attempt < 100 && Path.empty(); ++attempt) {
      const std::wstring candidate = runs + L"\\run-" + std::to_wstring(GetCurrentProcessId()) +
                                     L"-" + std::to_wstring(GetTickCount() + attempt);
      if (CreateDirectoryW(candidate.c_str(), nullptr)) Path = Utf8Of(candidate);
    }
    if (Path.empty()) throw ERunFailure("cannot make a run folder in " + Utf8Of(runs));
    if (!CreateDirectoryW((WideOf(Path) + L"\\tmp").c_str(), nullptr))
      throw ERunFailure("cannot make the run's TMP in " + Path);
  }
  ~TRunFolder() {
    std::error_code ignored;
    fs::remove_all(fs::u8path(Path), ignored);
  }
  TRunFolder(const TRunFolder&) = delete;
  TRunFolder& operator=(const TRunFolder&) = delete;

  std::string Path;  // absolute, "\" between names
};

// Starts the helper on the job and waits for it; false with `why` when it
// could not be started or outlived its limit (it is ended then).
bool RunHelper(const std::string& helper, const std::string& job, DWORD limitSeconds,
               std::string& why) {
  std::wstring commandLine = L"\"" + WideOf(helper) + L"\" \"" + WideOf(job) + L"\"";
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started = {};
  if (!CreateProcessW(WideOf(helper).c_str(), &commandLine[0], nullptr, nullptr, FALSE,
                      CREATE_NO_WINDOW, nullptr, nullptr, &startup, &started)) {
    const DWORD error = GetLastError();
    why = "cannot start " + helper + " (Windows error " + std::to_string(error) + ")";
    return false;
  }
  TProcessInformation process;
  process.Process.Reset(started.hProcess);
  process.Thread.Reset(started.hThread);
  if (WaitForSingleObject(process.Process.Get(), limitSeconds * 1000) == WAIT_OBJECT_0) return true;
  TerminateProcess(process.Process.Get(), 1);
  WaitForSingleObject(process.Process.Get(), 5000);
  why = helper + " did not end within " + std::to_string(limitSeconds) + " seconds";
  return false;
}

}  // namespace

std::string RunPlace() { return ""; }

std::string RunPathOf(const std::string& path) { return NormalPath(path); }

TRunReport RunInstaller(const TRunOptions& options, const std::string& helper) {
  RefuseWineOptions(options);
  try {
    TFileHandle(options.Installer, TFileHandle::Mode::Read);
  } catch (const EFileFailure& failure) {
    throw ERunFailure(failure.what());
  }
  if (!FileExists(helper))
    throw ERunFailure("no keshrun.exe at " + helper + " (it is installed beside kesh.exe)");
  TRunFolder folder;
  WriteJob(options, NormalPath(options.Installer), folder.Path + "\\job", folder.Path);
  const TRunTmp tmp = WatchTmp(options, folder.Path, [](const std::string& path) { return path; });
  const auto start = std::chrono::steady_clock::now();
  std::string why;
  const bool ended =
      RunHelper(helper, folder.Path + "\\job", DWORD(options.TimeoutSeconds) + HelperGraceSeconds, why);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!ended) throw ERunFailure(why);
  return ReportOfRun(options, folder.Path, tmp, seconds);
}
