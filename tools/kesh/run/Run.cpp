// The parts of a run that every platform shares: the job file for
// keshrun.exe, the report read from its log, what the run left in the
// installer's TMP, the code pages of its boxes and why it fails a CI job. Where the run happens is the platform's (run/posix/RunWine.cpp
// under Wine, run/win32/RunNative.cpp on Windows).

#include "tools/kesh/run/Run.h"

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "tools/HexText.h"
#include "tools/RunProtocol.h"
#include "tools/kesh/files/KeshFiles.h"
#include "tools/kesh/inspect/Inspect.h"
#include "tools/kesh/run/BoxLanguage.h"
#include "tools/kesh/text/CodePages.h"

namespace {

namespace fs = std::filesystem;
namespace M = LogMembers;
using TJson = nlohmann::json;

// The members of keshrun's log lines, each read in its protocol type.
std::string Member(const TJson& event, THexMember member) {
  // The logged value is hex text, so bytes that are not valid UTF-8, such as ANSI box text, can
  // travel inside a JSON string. BytesOfHex reports malformed hex through its result, which
  // becomes a failure naming the member.
  std::string bytes;
  if (!BytesOfHex(event.at(member.Name).get<std::string>(), bytes))
    throw ERunFailure(std::string("keshrun.exe logged a ") + member.Name + " that is no hex text");
  return bytes;
}
long long Member(const TJson& event, TNumberMember member) {
  return event.at(member.Name).get<long long>();
}
bool Member(const TJson& event, TFlagMember member) { return event.at(member.Name).get<bool>(); }
std::string Member(const TJson& event, TWordMember member) {
  return event.at(member.Name).get<std::string>();
}
std::vector<std::string> Member(const TJson& event, TWordsMember member) {
  return event.at(member.Name).get<std::vector<std::string>>();
}
template <typename Member>
bool Has(const TJson& event, Member member) {
  return event.contains(member.Name);
}

bool Is(const std::string& kind, TLogEvent event) { return kind == event.Name; }

// The name keshrun gave a picture in the run's pictures folder: a file
// name there, never a path out of it.
std::string PictureName(const TJson& event) {
  const std::string name = Member(event, M::Picture);
  // With no slash, backslash or colon among the allowed characters, the name cannot lead into
  // another folder or drive, and refusing a leading dot rules out "." and "..". Capitals are
  // refused too: "box-1.png" passes, "Box-1.png" does not.
  if (name.empty() || name[0] == '.' ||
      name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-.") != std::string::npos)
    throw ERunFailure("keshrun.exe logged a picture name that is no file name of its own");
  return name;
}

// What the helper's log says, with the ids it needs to tell boxes apart.
struct TLogReading {
  // A reference to the caller's report, so whatever was read before a failure is already in it
  // when the exception leaves ReadLog.
  TRunReport& Report;
  // Set by the start line. Until then -1 stands for no process, so a box logged earlier is not
  // taken for the installer's.
  long RootProcess = -1;
};

TRunBox BoxOf(const TJson& event, long rootProcess) {
  TRunBox box;
  box.Caption = Member(event, M::CaptionUtf8);
  box.Text = Member(event, M::TextUtf8);
  box.AnsiText = Member(event, M::Text);
  box.Buttons = Member(event, M::Buttons);
  box.Asked = Member(event, M::Answer);
  // The button asked for is kept in Asked in either case; Answer stays empty unless the helper
  // really clicked it. FailureOf needs Asked for the box that ended a run unanswered.
  if (Member(event, M::Clicked)) box.Answer = box.Asked;
  box.FromInstaller = Member(event, M::Process) == rootProcess;
  return box;
}

TRunSurvivor SurvivorOf(const TJson& event) {
  TRunSurvivor survivor;
  survivor.Path = Member(event, M::Path);
  // The member has to be present, but may be null when the command line could not be read; null
  // leaves the optional empty instead of giving an empty string.
  if (!event.at(M::CommandLine.Name).is_null()) survivor.CommandLine = Member(event, M::CommandLine);
  survivor.Ended = Member(event, M::EndedByRun);
  return survivor;
}

// Turns one log line into its part of the report. The order of lines matters: start must precede
// the boxes for FromInstaller to be right, and a program's exit counts once its program line was
// seen. A kind that matches no branch, the protocol line among them, changes nothing.
void ReadEvent(const TJson& event, TLogReading& reading, std::vector<TPictureTaken>* pictures) {
  TRunReport& report = reading.Report;
  const std::string kind = Member(event, M::Event);
  if (Is(kind, LogEvents::Start)) {
    reading.RootProcess = long(Member(event, M::Process));
  } else if (Is(kind, LogEvents::System)) {
    report.SystemCodePage = uint32_t(Member(event, M::CodePage));
  } else if (Is(kind, LogEvents::Box)) {
    report.Boxes.push_back(BoxOf(event, reading.RootProcess));
    // The box was pushed just above, so size() - 1 is its index from 0. A picture that failed
    // still gets an entry, with an empty name and the Windows error, so the caller can tell it
    // from a box for which the log names no picture.
    if (pictures && Has(event, M::Picture))
      pictures->push_back({report.Boxes.size() - 1, PictureName(event),
                           uint32_t(Member(event, M::Width)), uint32_t(Member(event, M::Height)), 0});
    else if (pictures && Has(event, M::PictureError))
      pictures->push_back({report.Boxes.size() - 1, "", 0, 0, long(Member(event, M::PictureError))});
  } else if (Is(kind, LogEvents::Program)) {
    report.SetupProgram = TSetupProgramReport{Member(event, M::Path), Member(event, M::CommandLine),
                                             std::nullopt};
  } else if (Is(kind, LogEvents::ProgramExit) && report.SetupProgram) {
    report.SetupProgram->ExitCode = uint32_t(Member(event, M::Code));
  } else if (Is(kind, LogEvents::Exit)) {
    report.ExitCode = uint32_t(Member(event, M::Code));
  } else if (Is(kind, LogEvents::Timeout) || Is(kind, LogEvents::Unanswerable) ||
             Is(kind, LogEvents::Interrupted)) {
    // The event's own name is stored, and FailureOf compares it with the literals "timeout" and
    // "unanswerable". Renaming either event in the protocol means changing those literals as well.
    report.Ended = kind;
  } else if (Is(kind, LogEvents::Restart)) {
    report.RestartRequested = true;
    // The first process named as asking is kept; later restart lines do not replace it.
    if (report.RestartRequestedBy.empty()) report.RestartRequestedBy = Member(event, M::By);
  } else if (Is(kind, LogEvents::Survivor)) {
    report.Survivors.push_back(SurvivorOf(event));
  } else if (Is(kind, LogEvents::Ended)) {
    report.LeftRunning = uint32_t(Member(event, M::LeftRunning));
  } else if (Is(kind, LogEvents::WindowsVersionRestored)) {
    report.Notes.push_back("the Windows version that a run killed before its end had set in this "
                           "prefix was put back first");
  } else if (Is(kind, LogEvents::Error)) {
    const std::string what = Member(event, M::Call);
    const std::string code = std::to_string(Member(event, M::Code));
    if (what == "WindowsVersionJournal" && code == "13")   // ERROR_INVALID_DATA
      throw ERunFailure("the journal of a killed run's Windows version, "
                        "C:\\kesh-runs\\windows-version.journal in the prefix, is damaged: it is "
                        "kept as windows-version.journal.damaged, and the version key it names is "
                        "left as it is");
    // A prefix test, so a call logged as "CreateProcessW" matches too. Any other failing call is
    // the helper's own failure and throws; a failed process start is an outcome of the run and
    // goes into the report.
    if (what.rfind("CreateProcess", 0) != 0)
      throw ERunFailure("keshrun.exe failed: " + what + ", Windows error " + code);
    report.Error = "the installer could not be started" + RunPlace() + " (Windows error " + code + ")";
  }
}

// The log's first line: the protocol version of the helper, which must be
// this kesh's, or the rest cannot be read.
void CheckProtocol(const TJson& event, const std::string& kind) {
  const std::string fix = ": run it with the keshrun.exe installed with this kesh";
  // Checked before the version is read, since a line of another kind need not have a version
  // member at all.
  if (!Is(kind, LogEvents::Protocol))
    throw ERunFailure("keshrun.exe named no protocol version" + fix);
  const long long version = Member(event, M::Version);
  if (version != RunProtocolVersion)
    throw ERunFailure("keshrun.exe speaks version " + std::to_string(version) +
                      " of the run protocol, this kesh version " +
                      std::to_string(RunProtocolVersion) + fix);
}

// The installer's variables as the job sets them: TMP and TEMP first,
// then --env, where the last value given for a name is the one it gets.
std::vector<TRunVariable> VariablesOf(const TRunOptions& options, const std::string& folder) {
  // An empty optional means the variable is to be unset, which WriteJob turns into an unset line.
  // TMP and TEMP share this one value unless the environment options replace one of them.
  std::optional<std::string> tmp;
  if (!options.TmpUnset) tmp = options.Tmp.empty() ? folder + "\\tmp" : options.Tmp;
  std::vector<TRunVariable> variables = {{"TMP", tmp}, {"TEMP", tmp}};
  for (const TRunVariable& given : options.Environment) {
    // Removing the earlier entry before appending keeps each name in the list once. With A=1, B=2,
    // A=3 the result after TMP and TEMP is B=2, A=3. WriteJob relies on this, as it does not order
    // set and unset lines.
    variables.erase(std::remove_if(variables.begin(), variables.end(),
                                   [&given](const TRunVariable& set) {
                                     return set.Name == given.Name;
                                   }),
                    variables.end());
    variables.push_back(given);
  }
  return variables;
}

std::set<std::string> NamesIn(const std::string& folder) {
  std::set<std::string> names;
  // The error code overloads keep a missing or unreadable folder from throwing; the names read up
  // to that point are returned, so a missing folder gives an empty set.
  std::error_code error;
  for (fs::directory_iterator it(fs::u8path(folder), error), end; !error && it != end; it.increment(error))
    names.insert(it->path().filename().u8string());
  return names;
}

// The language entries of the installer, as the loader reads them; none
// when the file is damaged (the run shows what that does).
std::vector<TLanguageReport> LanguagesOf(const std::string& installer) {
  TInspectOptions options;
  return InspectInstaller(installer, options).Languages.All();
}

void NoteCodePages(const std::string& installer, TRunReport& report) {
  // Without the system's code page there is nothing to compare with, and without boxes nothing to
  // look at, so the installer is not inspected in either case.
  if (!report.SystemCodePage || report.Boxes.empty()) return;
  const std::vector<TLanguageReport> languages = LanguagesOf(installer);
  for (size_t i = 0; i < report.Boxes.size(); ++i) {
    TRunBox& box = report.Boxes[i];
    // Boxes of programs the installer started do not show the texts of its language entries, so
    // their CodePage stays empty.
    if (!box.FromInstaller) continue;
    box.CodePage = CodePageOfBox(box.AnsiText, languages);
    // The code page found stays in the box even when no note follows. A note needs a nonzero code
    // page other than the system's: texts of 1251 on a system of 1252 give one, 1252 on 1252 gives
    // none. Boxes are numbered from 1 in the note.
    if (!box.CodePage || *box.CodePage == 0 || *box.CodePage == *report.SystemCodePage) continue;
    report.Notes.push_back("box " + std::to_string(i + 1) + " shows texts of code page " +
                           std::to_string(*box.CodePage) + " on a system of code page " +
                           std::to_string(*report.SystemCodePage) +
                           ": its users see them garbled, as Windows shows an ANSI text of "
                           "another code page");
  }
}

}  // namespace

std::string WindowsTextFault(const std::string& option, const std::string& value) {
  const std::string limit = "--" + option + " takes UTF-8 text of at most " +
                            std::to_string(MostWindowsTextLength) + " characters";
  std::u32string characters;
  try {
    characters = DecodeUtf8(value);
  } catch (const EInvalidUtf8&) {
    return limit + ", and its value is not UTF-8";
  }
  size_t units = 0;
  // Windows counts UTF-16 units, and a character above U+FFFF takes a surrogate pair. So 16384
  // emoji count as 32768 units, one more than the limit, although they are far fewer characters.
  for (const char32_t character : characters) units += character > 0xFFFF ? 2 : 1;
  if (units <= MostWindowsTextLength) return std::string();
  return limit + ", not " + std::to_string(units);
}

std::string LocaleOfLanguageName(const std::string& name) {
  const size_t separator = name.find_first_of("-_");
  // Two or three letters, a separator and two letters: "de-DE" has its separator at 2 and a size
  // of 5, "fil-PH" at 3 and 6. A name without a separator gives npos, which the test for more than
  // 3 catches before npos + 3 could wrap round.
  if (separator < 2 || separator > 3 || name.size() != separator + 3) return std::string();
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    // Case is checked, not corrected: "de-DE" passes, while "DE-de" and "de-de" give an empty
    // result.
    const bool ok = i < separator ? (c >= 'a' && c <= 'z')
                    : i == separator ? true
                                     : (c >= 'A' && c <= 'Z');
    if (!ok) return std::string();
  }
  return name.substr(0, separator) + "_" + name.substr(separator + 1) + ".UTF-8";
}

void WriteJob(const TRunOptions& options, const std::string& installer, const std::string& jobPath,
              const std::string& folder, const std::string& versionJournal) {
  namespace K = JobKeys;
  // The installer's path is quoted because it may contain blanks; the arguments are appended
  // untouched. For C:\a b\setup.exe with /SP- and /LOG the line is "C:\a b\setup.exe" /SP- /LOG.
  std::string line = "\"" + installer + "\"";
  for (const std::string& argument : options.Args) line += " " + argument;
  std::string job = JobLine(K::Protocol, RunProtocolVersion) + JobLine(K::Log, folder + "\\log") +
                    JobLine(K::Cancel, folder + "\\cancel") + JobLine(K::CommandLineUtf8, line);
  if (!versionJournal.empty()) job += JobLine(K::VersionJournal, versionJournal);
  // Set and unset are separate steps of the helper: none of them names a
  // variable twice, so their order does not matter.
  for (const TRunVariable& variable : VariablesOf(options, folder))
    job += variable.Value ? JobLine(K::VariableUtf8, variable.Name, *variable.Value)
                          : JobLine(K::Unset, variable.Name);
  if (!options.Directory.empty()) job += JobLine(K::Directory, options.Directory);
  if (!options.WindowsVersion.empty())
    job += JobLine(K::WindowsVersion, options.WindowsVersion,
                   fs::u8path(options.Installer).filename().u8string());
  // Each answer but the last goes to one box; the last answers the rest.
  for (size_t i = 0; i + 1 < options.Answers.size(); ++i) job += JobLine(K::Answer, options.Answers[i]);
  // back() needs at least one answer. The default in TRunOptions and AnswersOf both provide one.
  // The timeout is widened to 64 bits before it becomes milliseconds: 120 seconds are written as
  // 120000.
  job += JobLine(K::Question, options.Answers.back()) + JobLine(K::Default, OnlyButtonAnswer) +
         JobLine(K::WatchProgram) + JobLine(K::RefuseShutdown) +
         JobLine(K::Timeout, uint64_t(options.TimeoutSeconds) * 1000);
  if (!options.Screenshots.empty())
    job += JobLine(K::Pictures, folder + "\\pictures") + JobLine(K::CloseDesktop);
  try {
    WriteFileReplacing(jobPath, reinterpret_cast<const uint8_t*>(job.data()), job.size(), false);
  } catch (const EFileFailure& failure) {
    throw ERunFailure(std::string("cannot write the job file: ") + failure.what());
  }
}

TRunTmp WatchTmp(const TRunOptions& options, const std::string& folder,
                const std::function<std::string(const std::string&)>& keshPathOf) {
  TRunTmp tmp;
  // Takes the TMP from the same list the job is written from, so a TMP set or unset through the
  // environment options wins over Tmp and TmpUnset here as well.
  for (const TRunVariable& variable : VariablesOf(options, folder))
    if (variable.Name == "TMP") tmp.HelperPath = variable.Value;
  if (tmp.HelperPath) tmp.Folder = keshPathOf(*tmp.HelperPath);
  // The names have to be taken before the installer starts; anything it had already created would
  // otherwise count as old and be missing from the report. Folder is empty when TMP is unset or
  // kesh cannot see it, and then nothing is read.
  if (!tmp.Folder.empty()) tmp.Before = NamesIn(tmp.Folder);
  return tmp;
}

void ReadLog(const std::string& path, TRunReport& report, std::vector<TPictureTaken>* pictures) {
  if (!FileExists(path)) throw ERunFailure("keshrun.exe left no log (it did not start" + RunPlace() + ")");
  const std::string log = ReadTextFile(path);
  TLogReading reading{report};
  bool ended = false, versioned = false;
  for (size_t start = 0, end; start < log.size(); start = end + 1) {
    // A last line without a newline is read too: find gives npos, which min turns into the log's
    // size, and the next start lies past the end.
    end = std::min(log.find('\n', start), log.size());
    const std::string line = log.substr(start, end - start);
    if (line.empty()) continue;
    // Parsing without exceptions yields a discarded value for bad text, so a line cut short
    // becomes an ERunFailure that quotes it.
    const TJson event = TJson::parse(line, nullptr, false);
    if (event.is_discarded() || !event.is_object())
      throw ERunFailure("keshrun.exe wrote a line that is no JSON: " + line);
    const std::string kind = Member(event, M::Event);
    if (!versioned) CheckProtocol(event, kind);
    versioned = true;
    ReadEvent(event, reading, pictures);
    ended = ended || Is(kind, LogEvents::Exit) || Is(kind, LogEvents::Ended);
  }
  // A complete log has an exit or an ended line. One that reports a failed process start may lack
  // both, and is accepted because Error then explains the end.
  if (!ended && report.Error.empty()) throw ERunFailure("keshrun.exe ended before the run did");
}

std::vector<std::string> LeftBehind(const std::string& folder, const std::set<std::string>& before) {
  std::vector<std::string> entries;
  std::error_code error;
  const fs::path top = fs::u8path(folder);
  for (fs::recursive_directory_iterator it(top, error), end; !error && it != end; it.increment(error)) {
    std::string relative = fs::relative(it->path(), top).u8string();
    // Entries that were there at the start are skipped with everything below them, so a file the
    // run added inside an older folder is not listed. Just the top level is compared, since Before
    // holds no deeper names.
    if (it.depth() == 0 && before.count(relative)) {
      it.disable_recursion_pending();
      continue;
    }
    // On Linux the separators are "/"; turning them into "\" makes reports from both systems read
    // alike.
    for (char& c : relative)
      if (c == '/') c = '\\';
    entries.push_back(relative);
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

TRunReport ReportOfRun(const TRunOptions& options, const std::string& folder, const TRunTmp& tmp,
                      double seconds, std::vector<TPictureTaken>* pictures) {
  TRunReport report;
  report.Seconds = seconds;
  report.Screenshots = !options.Screenshots.empty();
  try {
    ReadLog(folder + "/log", report, pictures);
  } catch (const ERunFailure& failure) {
    throw ERunFailure(options.Installer + ": " + failure.what());
  }
  if (!report.Error.empty()) report.Error = options.Installer + ": " + report.Error;
  // No list at all differs from an empty one: the first says the folder was not watched, the
  // second that the run left nothing behind.
  if (tmp.Folder.empty())
    report.LeftBehind = std::nullopt;
  else
    report.LeftBehind = LeftBehind(tmp.Folder, tmp.Before);
  // Has to follow ReadLog, which fills in the boxes and the system's code page.
  NoteCodePages(options.Installer, report);
  return report;
}

std::string FailureOf(const TRunReport& report, const std::optional<uint32_t>& expected,
                      unsigned timeoutSeconds) {
  // The order decides which reason is named when several apply: a run that could not start comes
  // before processes left running, and those before the way the run ended.
  if (!report.Error.empty()) return report.Error;
  if (report.LeftRunning)
    return std::to_string(report.LeftRunning) + " processes of the run could not be ended";
  if (report.Ended == "timeout")
    return "ended after the timeout of " + std::to_string(timeoutSeconds) + " seconds";
  if (report.Ended == "unanswerable") {
    const std::string asked = report.Boxes.empty() ? std::string() : report.Boxes.back().Asked;
    return "ended at a box without a \"" + asked + "\" button";
  }
  // An expected exit code replaces the search for error boxes: a run that shows an error box and
  // exits with 1 passes when 1 was expected.
  if (expected) {
    if (report.ExitCode && *report.ExitCode != *expected)
      return "exit code " + std::to_string(*report.ExitCode) + ", expected " + std::to_string(*expected);
    return std::string();
  }
  for (const TRunBox& box : report.Boxes)
    if (box.IsError()) return "the installer showed an error box: \"" + box.Caption + "\": " + box.Text;
  return std::string();
}
