// The parts of a run that every platform shares: the job file for
// keshrun.exe, the report read from its log, what the run's TMP still
// holds. Where the run happens is the platform's (run/posix/RunWine.cpp
// under Wine, run/win32/RunNative.cpp on Windows).

#include "tools/kesh/run/Run.h"

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "tools/HexText.h"
#include "tools/kesh/files/KeshFiles.h"
#include "tools/kesh/run/RunWine.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// The bytes of a hex member of keshrun's log.
std::string LoggedBytes(const Json& event, const char* name) {
  std::string bytes;
  if (!BytesOfHex(event.at(name).get<std::string>(), bytes))
    throw ERunFailure(std::string("keshrun.exe logged a ") + name + " that is no hex text");
  return bytes;
}

// The name keshrun gave a picture in the run's pictures folder: a file
// name there, never a path out of it.
std::string PictureName(const Json& event) {
  const std::string name = event.at("picture");
  if (name.empty() || name[0] == '.' ||
      name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-.") != std::string::npos)
    throw ERunFailure("keshrun.exe logged a picture name that is no file name of its own");
  return name;
}

RunBox BoxOf(const Json& event) {
  RunBox box;
  box.Caption = LoggedBytes(event, "caption_utf8");
  box.Text = LoggedBytes(event, "text_utf8");
  for (const Json& button : event.at("buttons")) box.Buttons.push_back(button);
  if (event.at("clicked").get<bool>()) box.Answer = event.at("answer").get<std::string>();
  return box;
}

void ReadEvent(const Json& event, RunReport& report, std::vector<TPictureTaken>* pictures) {
  const std::string kind = event.at("event");
  if (kind == "box") {
    report.Boxes.push_back(BoxOf(event));
    if (pictures && event.contains("picture"))
      pictures->push_back({report.Boxes.size() - 1, PictureName(event), event.at("width"),
                           event.at("height"), 0});
    else if (pictures && event.contains("picture_error"))
      pictures->push_back({report.Boxes.size() - 1, "", 0, 0, event.at("picture_error")});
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
      throw ERunFailure("the installer could not be started" + RunPlace() + " (Windows error " + code + ")");
    throw ERunFailure("keshrun.exe failed: " + what + ", Windows error " + code);
  }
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

void WriteJob(const RunOptions& options, const std::string& installer, const std::string& jobPath,
              const std::string& folder) {
  std::string line = "\"" + installer + "\"";
  for (const std::string& argument : options.Args) line += " " + argument;
  const std::string tmp = folder + "\\tmp";
  const std::string job = "log " + folder + "\\log\n" + "cmdline-utf8 " + HexOf(line) + "\n" +
                          "env TMP=" + HexOf(tmp) + "\n" + "env TEMP=" + HexOf(tmp) + "\n" +
                          "question " + options.Answer + "\n" + "default only\n" +
                          "watch-program\n" + "timeout " +
                          std::to_string(uint64_t(options.TimeoutSeconds) * 1000) + "\n" +
                          (options.Screenshots.empty()
                               ? std::string()
                               : "pictures " + folder + "\\pictures\nclose-desktop\n");
  try {
    WriteFileReplacing(jobPath, reinterpret_cast<const uint8_t*>(job.data()), job.size(), false);
  } catch (const EFileFailure& failure) {
    throw ERunFailure(std::string("cannot write the job file: ") + failure.what());
  }
}

void ReadLog(const std::string& path, RunReport& report, std::vector<TPictureTaken>* pictures) {
  if (!FileExists(path)) throw ERunFailure("keshrun.exe left no log (it did not start" + RunPlace() + ")");
  const std::string log = ReadTextFile(path);
  bool ended = false;
  for (size_t start = 0, end; start < log.size(); start = end + 1) {
    end = std::min(log.find('\n', start), log.size());
    const std::string line = log.substr(start, end - start);
    if (line.empty()) continue;
    const Json event = Json::parse(line, nullptr, false);
    if (event.is_discarded() || !event.is_object())
      throw ERunFailure("keshrun.exe wrote a line that is no JSON: " + line);
    ReadEvent(event, report, pictures);
    const std::string kind = event.at("event");
    ended = ended || kind == "exit" || kind == "ended";
  }
  if (!ended) throw ERunFailure("keshrun.exe ended before the run did");
}

std::vector<std::string> LeftBehind(const std::string& tmp) {
  std::vector<std::string> entries;
  std::error_code error;
  const fs::path top = fs::u8path(tmp);
  for (fs::recursive_directory_iterator it(top, error), end; !error && it != end; it.increment(error)) {
    std::string relative = fs::relative(it->path(), top).u8string();
    for (char& c : relative)
      if (c == '/') c = '\\';
    entries.push_back(relative);
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}


RunReport ReportOfRun(const RunOptions& options, const std::string& folder, double seconds,
                      std::vector<TPictureTaken>* pictures) {
  RunReport report;
  report.Seconds = seconds;
  report.Screenshots = !options.Screenshots.empty();
  try {
    ReadLog(folder + "/log", report, pictures);
  } catch (const ERunFailure& failure) {
    throw ERunFailure(options.Installer + ": " + failure.what());
  }
  report.LeftBehind = LeftBehind(folder + "/tmp");
  return report;
}
