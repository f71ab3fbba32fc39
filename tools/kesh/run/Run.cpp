// The run: a folder of its own under the prefix's drive C: (the job, the
// helper's log and the TMP the installer gets), the helper under Wine, the
// report from the helper's log and from what TMP still holds, and the
// folder removed again.

#include "tools/kesh/run/Run.h"

#include <errno.h>
#include <locale.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "tools/HexText.h"
#include "tools/kesh/run/RunWine.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Wine's own start, and the end of a tree at the timeout, on top of the
// run's time limit.
constexpr int HelperGraceSeconds = 60;

// The folder of one run, removed with all it holds when the run is over.
class TRunFolder {
public:
  explicit TRunFolder(const std::string& prefix) {
    const std::string runs = prefix + "/drive_c/kesh-runs";
    fs::create_directories(runs);
    std::string pattern = runs + "/run-XXXXXX";
    if (!mkdtemp(&pattern[0])) throw ERunFailure("cannot make a run folder in " + runs + ": " + strerror(errno));
    Path = pattern;
    WindowsPath = "C:\\kesh-runs\\" + fs::path(Path).filename().string();
    fs::create_directory(Path + "/tmp");
  }
  ~TRunFolder() {
    std::error_code ignored;
    fs::remove_all(Path, ignored);
  }
  TRunFolder(const TRunFolder&) = delete;
  TRunFolder& operator=(const TRunFolder&) = delete;

  std::string Path;
  std::string WindowsPath;
};

std::string WindowsPathOf(const std::string& linuxPath) {
  std::string path = "Z:" + fs::absolute(linuxPath).lexically_normal().string();
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

std::string CommandLineOf(const RunOptions& options) {
  std::string line = "\"" + WindowsPathOf(options.Installer) + "\"";
  for (const std::string& argument : options.Args) line += " " + argument;
  return line;
}

void WriteJob(const RunOptions& options, const TRunFolder& folder) {
  const std::string tmp = folder.WindowsPath + "\\tmp";
  std::ofstream job(folder.Path + "/job", std::ios::binary);
  job << "log " << folder.WindowsPath << "\\log\n"
      << "cmdline-utf8 " << HexOf(CommandLineOf(options)) << "\n"
      << "env TMP=" << HexOf(tmp) << "\n"
      << "env TEMP=" << HexOf(tmp) << "\n"
      << "question " << options.Answer << "\n"
      << "default only\n"
      << "watch-program\n"
      << "timeout " << uint64_t(options.TimeoutSeconds) * 1000 << "\n";
  if (!job) throw ERunFailure("cannot write the job file in " + folder.Path);
}

// The bytes of a hex member of keshrun's log.
std::string LoggedBytes(const Json& event, const char* name) {
  std::string bytes;
  if (!BytesOfHex(event.at(name).get<std::string>(), bytes))
    throw ERunFailure(std::string("keshrun.exe logged a ") + name + " that is no hex text");
  return bytes;
}

RunBox BoxOf(const Json& event) {
  RunBox box;
  box.Caption = LoggedBytes(event, "caption_utf8");
  box.Text = LoggedBytes(event, "text_utf8");
  for (const Json& button : event.at("buttons")) box.Buttons.push_back(button);
  if (event.at("clicked").get<bool>()) box.Answer = event.at("answer").get<std::string>();
  return box;
}

void ReadEvent(const Json& event, RunReport& report) {
  const std::string kind = event.at("event");
  if (kind == "box") {
    report.Boxes.push_back(BoxOf(event));
  } else if (kind == "program") {
    report.SetupProgram = SetupProgramReport{LoggedBytes(event, "path"),
                                             LoggedBytes(event, "cmdline"), std::nullopt};
  } else if (kind == "program-exit" && report.SetupProgram) {
    report.SetupProgram->ExitCode = event.at("code").get<uint32_t>();
  } else if (kind == "exit") {
    report.ExitCode = event.at("code").get<uint32_t>();
  } else if (kind == "timeout" || kind == "unanswerable") {
    report.Ended = kind;
  } else if (kind == "ended") {
    report.LeftRunning = event.at("left_running");
  } else if (kind == "error") {
    const std::string what = event.at("what");
    const std::string code = std::to_string(event.at("code").get<long>());
    if (what.rfind("CreateProcess", 0) == 0)
      throw ERunFailure("the installer could not be started under Wine (Windows error " + code + ")");
    throw ERunFailure("keshrun.exe failed: " + what + ", Windows error " + code);
  }
}

void ReadLog(const std::string& path, RunReport& report) {
  std::ifstream log(path, std::ios::binary);
  if (!log) throw ERunFailure("keshrun.exe left no log (it did not start under Wine)");
  std::string line;
  bool ended = false;
  while (std::getline(log, line)) {
    if (line.empty()) continue;
    const Json event = Json::parse(line, nullptr, false);
    if (event.is_discarded() || !event.is_object())
      throw ERunFailure("keshrun.exe wrote a line that is no JSON: " + line);
    ReadEvent(event, report);
    const std::string kind = event.at("event");
    ended = ended || kind == "exit" || kind == "ended";
  }
  if (!ended) throw ERunFailure("keshrun.exe ended before the run did");
}

std::vector<std::string> LeftBehind(const std::string& tmp) {
  std::vector<std::string> entries;
  std::error_code error;
  for (fs::recursive_directory_iterator it(tmp, error), end; !error && it != end; it.increment(error)) {
    std::string relative = fs::relative(it->path(), tmp).string();
    for (char& c : relative)
      if (c == '/') c = '\\';
    entries.push_back(relative);
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

}  // namespace

std::string LocaleOfLanguageName(const std::string& name) {
  const size_t separator = name.find_first_of("-_");
  if (separator < 2 || separator > 3 || name.size() != separator + 3) return std::string();
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const bool ok = i < separator ? (c >= 'a' && c <= 'z')
                    : i == separator ? true
                                     : (c >= 'A' && c <= 'Z');
    if (!ok) return std::string();
  }
  return name.substr(0, separator) + "_" + name.substr(separator + 1) + ".UTF-8";
}

// The Linux locale the run gives Wine for LOCALE. Wine falls back to English
// for a locale Linux does not have, silently, so a missing one is refused;
// but C.UTF-8, which every glibc system has, is what Wine runs as
// English (United States) with code page 1252, so en-US needs no locale.
static std::string InstalledLocale(const std::string& locale) {
  if (locale_t probe = newlocale(LC_ALL_MASK, locale.c_str(), nullptr)) {
    freelocale(probe);
    return locale;
  }
  if (locale == "en_US.UTF-8") return "C.UTF-8";
  throw ERunFailure("the locale " + locale + " is not installed here; make it with: localedef -i " +
                    locale.substr(0, locale.find('.')) + " -f UTF-8 " + locale);
}

RunReport RunInstaller(const RunOptions& options, const std::string& helper) {
  if (access(options.Installer.c_str(), R_OK) != 0)
    throw ERunFailure(options.Installer + ": " + strerror(errno));
  if (access(helper.c_str(), R_OK) != 0)
    throw ERunFailure("no keshrun.exe at " + helper + " (it is installed beside the loader)");
  const std::string wine = FindWine(options.Arch);
  const std::string locale = InstalledLocale(options.Locale);
  const std::string prefix = options.Prefix.empty() ? DefaultPrefix(options.Arch) : options.Prefix;
  PreparePrefix(wine, prefix, options.Arch, !options.Quiet);

  TRunFolder folder(prefix);
  WriteJob(options, folder);
  const auto start = std::chrono::steady_clock::now();
  std::string why;
  RunProcess({wine, helper, folder.WindowsPath + "\\job"}, WineEnvironment(prefix, locale),
             int(options.TimeoutSeconds) + HelperGraceSeconds, why);
  RunReport report;
  report.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!why.empty()) throw ERunFailure(why);
  try {
    ReadLog(folder.Path + "/log", report);
  } catch (const ERunFailure& failure) {
    throw ERunFailure(options.Installer + ": " + failure.what());
  }
  report.LeftBehind = LeftBehind(folder.Path + "/tmp");
  return report;
}
