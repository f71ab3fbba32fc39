// Argument parsing, the help texts and the commands over Pack, Inspect and
// the report writers. Options take their value as the next argument or
// after "="; "--" ends the options.

#include "tools/kesh/Cli.h"

#include <ctype.h>

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>
#include <utility>

#include "data/LZMA.h"
#include "support/Base.h"
#include "tools/kesh/inspect/Inspect.h"
#include "tools/kesh/pack/InputChecks.h"
#include "tools/kesh/files/FileSystem.h"
#include "tools/kesh/files/KeshFiles.h"
#include "tools/kesh/pack/Pack.h"
#include "tools/kesh/Progress.h"
#include "tools/kesh/inspect/Report.h"
#include "tools/kesh/pack/Warnings.h"
#include "tools/kesh/run/Run.h"
#include "tools/kesh/run/RunWine.h"

#ifndef KESH_VERSION
#error "the build defines KESH_VERSION, the project's version"
#endif

namespace {

// Raised for a call that the command does not accept; `Command` names the
// usage to show (empty: kesh's own).
class EUsageError : public std::runtime_error {
public:
  EUsageError(const std::string& reason, std::string command = "")
      : std::runtime_error(reason), Command(std::move(command)) {}
  std::string Command;
};

struct OptionDefinition {
  const char* Name;  // without the leading "--"
  char Short;        // 0: none
  bool TakesValue;
  bool Repeatable = false;  // each value is kept, in order, in Arguments::Lists
};

struct Arguments {
  std::map<std::string, std::string> Values;  // valued options (without --) -> value
  std::map<std::string, std::vector<std::string>> Lists;  // repeatable options -> values
  std::set<std::string> Flags;
  std::vector<std::string> Operands;
  bool Help = false;  // --help was given: nothing else counts
  std::ostream* Err = nullptr;  // for warnings: RunKesh's `err`

  bool Has(const char* flag) const { return Flags.count(flag) != 0; }
};

struct Command {
  const char* Name;
  const char* Summary;
  const char* Synopsis;  // follows "usage: "
  const char* Details;   // the help after the synopsis
  std::vector<OptionDefinition> Options;
  int (*Run)(const Arguments& arguments, std::ostream& out);
};

const std::vector<Command>& Commands();

const Command* FindCommand(const std::string& name) {
  for (const Command& command : Commands())
    if (name == command.Name) return &command;
  return nullptr;
}

const OptionDefinition* FindOption(const Command& command, const std::string& name, char letter) {
  for (const OptionDefinition& option : command.Options)
    if (letter ? option.Short == letter : name == option.Name) return &option;
  return nullptr;
}

void Accept(Arguments& result, const Command& command, const OptionDefinition& option,
            const std::string& value) {
  if (!option.TakesValue) {
    result.Flags.insert(option.Name);
  } else if (option.Repeatable) {
    result.Lists[option.Name].push_back(value);
  } else if (!result.Values.emplace(option.Name, value).second) {
    throw EUsageError(std::string("--") + option.Name + " is given twice", command.Name);
  }
}

Arguments ParseArguments(const Command& command, const std::vector<std::string>& args) {
  Arguments result;
  bool optionsEnded = false;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      result.Operands.push_back(arg);
    } else if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "--help" || arg == "-h") {
      result.Help = true;
      return result;
    } else {
      const bool isLong = arg[1] == '-';
      const size_t equals = arg.find('=');
      const std::string name = isLong ? arg.substr(2, equals - 2) : std::string();
      const OptionDefinition* option = isLong            ? FindOption(command, name, 0)
                                       : arg.size() == 2 ? FindOption(command, "", arg[1])
                                                         : nullptr;
      if (!option)
        throw EUsageError("unknown argument to " + std::string(command.Name) + ": " + arg,
                         command.Name);
      const std::string shown = std::string("--") + option->Name;
      std::string value;
      if (isLong && equals != std::string::npos) {
        if (!option->TakesValue) throw EUsageError(shown + " takes no value", command.Name);
        value = arg.substr(equals + 1);
      } else if (option->TakesValue) {
        if (i + 1 >= args.size()) throw EUsageError(shown + " needs a value", command.Name);
        value = args[++i];
      }
      Accept(result, command, *option, value);
    }
  }
  return result;
}

void WriteCommandHelp(const Command& command, std::ostream& out) {
  std::string sentence = command.Summary;
  sentence[0] = char(toupper(sentence[0]));
  out << "usage: " << command.Synopsis << "\n" << sentence << ".\n\n" << command.Details;
  if (std::string(command.Name) == "pack")
    out << "\nWithout --loader: " << DefaultLoaderPath() << "\n";
}

void WriteGeneralHelp(std::ostream& out) {
  out << "usage: kesh COMMAND [OPTION]... [ARGUMENT]...\n"
         "Builds, checks, unpacks and tries Kesh Setup installer files.\n\n"
         "Commands:\n";
  for (const Command& command : Commands()) {
    std::string name = command.Name;
    name.resize(10, ' ');
    out << "  " << name << command.Summary << "\n";
  }
  out << "\nOptions:\n"
         "  -h, --help     show this help and exit\n"
         "  -V, --version  show the version and exit\n\n"
         "'kesh help COMMAND' or 'kesh COMMAND --help' shows a command's options;\n"
         "kesh(1) describes the installer description and the messages files.\n"
         "Exit status: 0 success, 1 a faulty installer or a failed operation,\n"
         "2 a usage error.\n";
}

void WriteUsage(const std::string& commandName, std::ostream& err) {
  if (const Command* command = FindCommand(commandName)) {
    err << "usage: " << command->Synopsis << "\n"
        << "Try 'kesh " << command->Name << " --help' for more information.\n";
    return;
  }
  const char* lead = "usage: ";
  for (const Command& command : Commands()) {
    err << lead << command.Synopsis << "\n";
    lead = "       ";
  }
  err << "Try 'kesh --help' for more information.\n";
}

// --- the commands -----------------------------------------------------------

std::string LoaderToUse(const Arguments& arguments) {
  const auto given = arguments.Values.find("loader");
  if (given != arguments.Values.end()) return given->second;
  const std::string installed = DefaultLoaderPath();
  if (!FileExists(installed))
    throw std::runtime_error("no --loader given, and no loader is installed at " + installed);
  return installed;
}

// Refuses an --out that is one of the inputs (the same path, or the same
// file through another name), before that input is read.
class TOutputGuard {
public:
  explicit TOutputGuard(const std::string& out) : Out(out), Identity(IdentityOf(out)) {}
  void Check(const std::string& input, const std::string& role) const {
    const bool samePath = IsSamePath(input, Out);
    const bool sameFile = Identity && IdentityOf(input) == Identity;
    if (samePath || sameFile)
      throw EFileRefused("--out " + Out + " is also " + role + " (" + input +
                         (samePath ? "" : ", the same file") +
                         "): the installer would replace it; name another output file");
  }
  // A missing folder is named as such, not as a failed temporary file.
  void CheckFolder() const {
    const std::string folder = FolderOf(Out);
    if (!folder.empty() && !IsFolder(folder))
      throw std::runtime_error(Out + ": cannot create: the folder " +
                               folder.substr(0, folder.size() - 1) + " does not exist");
  }

private:
  std::string Out;
  std::optional<TFileIdentity> Identity;  // none while no file is there
};

// The warning for an output whose folder others may write to: one of them
// could put a file of theirs in its place while it is written (kesh then
// fails rather than report that file as its output).
PackWarning OpenFolderWarning(const std::string& out) {
  std::string folder = FolderOf(out);
  if (folder.empty()) folder = ".";
  if (folder.size() > 1) folder.pop_back();  // the trailing slash, except of the root
  return PackWarning{out, 0,
                     "the folder " + folder +
                         " can be written by other users and has no sticky bit: another user "
                         "could replace the output while it is written"};
}

// Prints the warnings; with --werror they stop the pack.
void ReportWarnings(const std::vector<PackWarning>& warnings, bool asErrors, std::ostream& err) {
  for (const PackWarning& warning : warnings) err << "kesh: " << FormatWarning(warning) << "\n";
  if (asErrors && !warnings.empty())
    throw std::runtime_error("--werror: " + std::to_string(warnings.size()) +
                             (warnings.size() == 1 ? " warning" : " warnings") +
                             ", so no installer is written");
}

int Pack(const Arguments& arguments, std::ostream& out) {
  if (!arguments.Operands.empty())
    throw EUsageError("unknown argument to pack: " + arguments.Operands.front(), "pack");
  for (const char* name : {"program", "setup", "out"})
    if (!arguments.Values.count(name))
      throw EUsageError(std::string("pack needs --") + name, "pack");
  const auto& values = arguments.Values;
  const bool quiet = arguments.Has("quiet");
  PackInput input;
  if (values.count("lzma")) {
    try {
      input.Lzma = ParseLzmaSettings(values.at("lzma"));
    } catch (const std::runtime_error& error) {
      throw EUsageError(error.what(), "pack");
    }
  }
  input.Compress = !arguments.Has("stored");
  input.LoaderName = LoaderToUse(arguments);
  input.ProgramName = values.at("program");
  const TOutputGuard guard(values.at("out"));
  const auto check = [&guard](const std::string& path, const std::string& role) {
    try {
      guard.Check(path, role);
    } catch (const EFileRefused& refused) {
      throw EUsageError(refused.what(), "pack");
    }
  };
  check(input.LoaderName, "the loader");
  check(input.ProgramName, "the setup program");
  check(values.at("setup"), "the description");
  if (values.count("files")) check(values.at("files"), "the files data");
  guard.CheckFolder();
  input.Loader = ReadBinaryFile(input.LoaderName);
  CheckLoader(input.Loader, input.LoaderName);
  input.Program = ReadBinaryFile(input.ProgramName);
  std::vector<PackWarning> warnings;
  CheckSetupProgram(input.Program, input.ProgramName, warnings);
  if (values.count("files")) input.Files = ReadBinaryFile(values.at("files"));
  try {
    input.Setup = LoadDescription(values.at("setup"), [&guard](const std::string& path,
                                                               const std::string& role) {
      guard.Check(path, role);
    });
  } catch (const EFileRefused& refused) {
    throw EUsageError(refused.what(), "pack");
  }
  if (input.Setup.Languages.empty() && !input.Setup.LanguageEntryCount)
    throw std::runtime_error(values.at("setup") +
                             ": no [Language] section: without one every user gets an empty "
                             "Yes/No box with no title");
  const std::vector<PackWarning> mistakes = FindLikelyMistakes(input.Setup);
  warnings.insert(warnings.end(), mistakes.begin(), mistakes.end());
  if (FolderOpenToOthers(values.at("out"))) warnings.push_back(OpenFolderWarning(values.at("out")));
  ReportWarnings(warnings, arguments.Has("werror"), *arguments.Err);
  TProgressLine line(
      "compressing the program", input.Program.size(),
      ProgressWanted(quiet) && input.Compress && input.Program.size() >= ProgressThreshold);
  const PackedInstaller packed =
      BuildInstaller(input, [&line](uint64_t done) { line.Update(done); });
  line.Finish();
  WriteFileReplacing(values.at("out"), packed.Bytes.data(), packed.Bytes.size(), true);
  if (!quiet)
    out << values.at("out") << ": " << packed.Bytes.size() << " bytes, "
        << input.Setup.Languages.size() << " languages, program " << input.Program.size()
        << " bytes\n";
  return 0;
}

int Inspect(const Arguments& arguments, std::ostream& out) {
  if (arguments.Operands.size() != 1)
    throw EUsageError("inspect takes one installer file", "inspect");
  const std::string& path = arguments.Operands[0];
  InspectOptions options;
  options.Progress = ProgressWanted(arguments.Has("quiet"));
  const InstallerReport report = InspectInstaller(path, options);
  TextReportOptions shown;
  shown.Texts = arguments.Has("texts");
  if (arguments.Values.count("lang")) shown.Language = arguments.Values.at("lang");
  if (arguments.Has("json"))
    WriteJsonReport(report, out);
  else if (!arguments.Has("quiet"))
    WriteTextReport(report, out, shown);
  out.flush();
  if (!report.Fault.empty()) throw EInstallerFault(path + ": " + report.Fault);
  return 0;
}

int Extract(const Arguments& arguments, std::ostream& out) {
  if (arguments.Operands.size() != 2)
    throw EUsageError("extract takes an installer file and an output file", "extract");
  const std::string& path = arguments.Operands[0];
  const std::string& target = arguments.Operands[1];
  InspectOptions options;
  options.Progress = ProgressWanted(arguments.Has("quiet"));
  options.EveryCheck = false;  // the loader's own reading path, nothing more
  // Each checked piece goes to the output at once; the output replaces the
  // target only once the program's CRC has matched.
  if (FolderOpenToOthers(target))
    *arguments.Err << "kesh: " << FormatWarning(OpenFolderWarning(target)) << "\n";
  ReplacingFile output(target, true);
  uint32_t size = 0;
  try {
    size = ExtractProgram(path, options,
                          [&output](const uint8_t* bytes, size_t count) { output.Write(bytes, count); });
  } catch (const EInstallerFault& fault) {
    throw EInstallerFault(path + ": " + fault.what());
  }
  output.Commit();
  if (!arguments.Has("quiet")) out << target << ": " << size << " bytes\n";
  return 0;
}

// A whole decimal number from `minimum` to `maximum`, else a usage error.
long long WholeNumber(const std::string& option, const std::string& value, long long minimum,
                      long long maximum) {
  const bool digits = !value.empty() && value.size() <= 11 &&
                      value.find_first_not_of("0123456789", value[0] == '-' ? 1 : 0) == std::string::npos &&
                      value != "-";
  const long long number = digits ? std::stoll(value) : 0;
  if (!digits || number < minimum || number > maximum)
    throw EUsageError("--" + option + " takes a whole number from " + std::to_string(minimum) +
                     " to " + std::to_string(maximum) + ", not \"" + value + "\"", "run");
  return number;
}

std::string Listed(const std::set<std::string>& names) {
  std::string list;
  for (const std::string& name : names) list += (list.empty() ? "" : ", ") + name;
  return list;
}

std::string OneOf(const Arguments& arguments, const char* option, std::set<std::string> allowed,
                  const std::string& fallback) {
  const auto given = arguments.Values.find(option);
  if (given == arguments.Values.end()) return fallback;
  if (!allowed.count(given->second))
    throw EUsageError(std::string("--") + option + " takes one of " + Listed(allowed) + ", not \"" +
                     given->second + "\"", "run");
  return given->second;
}

// The buttons a box can have, as --answer names them.
const std::set<std::string> ButtonNames = {"abort", "cancel", "continue", "ignore", "no",
                                           "ok",    "retry",  "tryagain", "yes"};

// Wine's names of the Windows versions it can report to a program.
const std::set<std::string> WindowsVersions = {"win31", "win95", "win98", "winme", "nt40", "win2k",
                                               "winxp", "vista", "win7",  "win8",  "win81", "win10"};

std::vector<std::string> AnswersOf(const std::string& list) {
  std::vector<std::string> answers;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    const std::string answer = list.substr(start, end - start);
    if (!ButtonNames.count(answer))
      throw EUsageError("--answer takes buttons among " + Listed(ButtonNames) +
                       ", separated by commas, not \"" + answer + "\"", "run");
    answers.push_back(answer);
    start = end + 1;
  }
  return answers;
}

RunVariable VariableOf(const std::string& given) {
  const size_t equals = given.find('=');
  const bool control = std::any_of(given.begin(), given.begin() + long(std::min(equals, given.size())),
                                  [](char c) { return static_cast<unsigned char>(c) < 0x20; });
  if (equals == 0 || equals == std::string::npos || control)
    throw EUsageError("--env takes NAME=VALUE (an empty VALUE unsets NAME), not \"" + given + "\"",
                     "run");
  RunVariable variable{given.substr(0, equals), std::nullopt};
  if (equals + 1 < given.size()) variable.Value = given.substr(equals + 1);
  return variable;
}

RunOptions RunOptionsOf(const Arguments& arguments) {
  if (arguments.Operands.empty()) throw EUsageError("run needs an installer file", "run");
  RunOptions options;
  options.Installer = arguments.Operands[0];
  options.Args.assign(arguments.Operands.begin() + 1, arguments.Operands.end());
  const auto& values = arguments.Values;
  if (values.count("answer")) options.Answers = AnswersOf(values.at("answer"));
  options.Arch = OneOf(arguments, "arch", {"win32", "win64"}, "");
  options.WindowsVersion = OneOf(arguments, "windows-version", WindowsVersions, "");
  if (values.count("lang")) {
    options.Locale = LocaleOfLanguageName(values.at("lang"));
    if (options.Locale.empty())
      throw EUsageError("--lang takes a language and country such as de-DE, not \"" +
                       values.at("lang") + "\"", "run");
  }
  if (values.count("timeout"))
    options.TimeoutSeconds = unsigned(WholeNumber("timeout", values.at("timeout"), 1, 86400));
  if (values.count("prefix")) options.Prefix = values.at("prefix");
  if (values.count("tmp")) {
    if (values.at("tmp").empty()) throw EUsageError("--tmp takes a folder or unset", "run");
    options.TmpUnset = values.at("tmp") == "unset";
    if (!options.TmpUnset) options.Tmp = RunPathOf(values.at("tmp"));
  }
  if (values.count("cwd")) {
    if (values.at("cwd").empty()) throw EUsageError("--cwd takes a folder", "run");
    options.Directory = RunPathOf(values.at("cwd"));
  }
  const auto variables = arguments.Lists.find("env");
  if (variables != arguments.Lists.end())
    for (const std::string& given : variables->second) options.Environment.push_back(VariableOf(given));
  if (values.count("screenshots")) {
    options.Screenshots = values.at("screenshots");
    if (options.Screenshots.empty()) throw EUsageError("--screenshots needs a folder", "run");
  }
  options.Quiet = arguments.Has("quiet");
  return options;
}

int Run(const Arguments& arguments, std::ostream& out) {
  RunOptions options = RunOptionsOf(arguments);
  // ARGS follow "--"; without it an installer parameter such as /SP- is
  // an operand anyway, since options start with "-".
  std::optional<uint32_t> expected;
  if (arguments.Values.count("expect-exit"))
    expected = uint32_t(WholeNumber("expect-exit", arguments.Values.at("expect-exit"), 0, 4294967295LL));
  RunReport report;
  try {
    report = RunInstaller(options, PathBesideLoader("keshrun.exe"));
  } catch (const ERunFailure& failure) {
    // Every outcome has its report, a run that could not be made too.
    if (!arguments.Has("json")) throw;
    report.Error = failure.what();
  }
  // Without --json a run that could not be made is its reason on stderr.
  if (arguments.Has("json"))
    WriteRunJson(report, out);
  else if (!options.Quiet && report.Error.empty())
    WriteRunText(report, out);
  out.flush();
  for (const std::string& warning : report.Warnings)
    *arguments.Err << "kesh: " << options.Installer << ": warning: " << warning << "\n";
  const std::string failure = FailureOf(report, expected, options.TimeoutSeconds);
  if (!failure.empty())
    throw ERunFailure(report.Error.empty() ? options.Installer + ": " + failure : failure);
  return 0;
}

int Help(const Arguments& arguments, std::ostream& out) {
  if (arguments.Operands.size() > 1) throw EUsageError("help takes one command", "help");
  if (arguments.Operands.empty()) {
    WriteGeneralHelp(out);
    return 0;
  }
  const Command* command = FindCommand(arguments.Operands[0]);
  if (!command) throw EUsageError("unknown command " + arguments.Operands[0]);
  WriteCommandHelp(*command, out);
  return 0;
}

// kesh run's summary and the end of its help, as this system runs installers.
const char* RunSummary() {
  return RunPlace().empty() ? "run an installer natively and report what a user would see"
                            : "run an installer headless under Wine and report what a user would see";
}

const char* RunNotes() {
  static const std::string notes =
      std::string("\nARGS are joined with single spaces and passed as they are: quote them\n"
                  "for Windows yourself. Processes the installer leaves running are ended\n"
                  "and reported; a restart it asks for is reported, never carried out.\n"
                  "Exit status 1 when the run fails, with the reason on stderr: the\n"
                  "installer could not be started, a timeout, a box without the asked-for\n"
                  "button, a process that could not be ended; then, with --expect-exit, an\n"
                  "exit code other than N, and without it, an error box of the installer.\n"
                  "0 otherwise; 2 a usage error.\n") +
      (RunPlace().empty() ? "On Windows the installer runs natively, in this user's language:\n"
                            "--lang, --arch and --prefix apply to runs under Wine only, as does\n"
                            "--windows-version.\n"
                          : "The installer gets of kesh's environment only what Wine needs (see\n"
                            "kesh(1)).\n");
  return notes.c_str();
}

const std::vector<Command>& Commands() {
  static const OptionDefinition quiet{"quiet", 'q', false};
  static const std::string runDetails = std::string(
       "  --answer BUTTONS   the buttons for the boxes in the order they come, e.g.\n"
       "                     yes,ok; the last one then answers every box that\n"
       "                     offers a choice, the startup prompt among them, and\n"
       "                     boxes with one button get it (OK); default yes.\n"
       "                     Buttons: abort, cancel, continue, ignore, no, ok,\n"
       "                     retry, tryagain, yes\n"
       "  --lang NAME        the language and locale the run pretends, e.g. de-DE\n"
       "                     (the Linux locale NAME.UTF-8 must exist); default en-US\n"
       "  --arch ARCH        win64 (default: the loader under WOW64) or win32\n"
       "  --windows-version VERSION\n"
       "                     the Windows version Wine reports to the installer, one\n"
       "                     of win31, win95, win98, winme, nt40, win2k, winxp,\n"
       "                     vista, win7, win8, win81, win10; default the prefix's\n"
       "  --tmp DIR|unset    the installer's TMP and TEMP (a Linux folder, or a\n"
       "                     Windows one such as C:\\Temp), or none at all;\n"
       "                     default an empty folder of the run's own\n"
       "  --env NAME=VALUE   a variable of the installer's environment, set after\n"
       "                     TMP and TEMP; NAME= unsets it; may be repeated\n"
       "  --cwd DIR          the installer's current folder; default kesh's own\n"
       "  --timeout SECONDS  end the installer and all it started after this long\n"
       "                     (default 120)\n"
       "  --expect-exit N    exit with 1 unless the installer's exit code is N\n"
       "  --prefix DIR       the Wine prefix to run in, made if missing; default\n"
       "                     $XDG_CACHE_HOME/kesh/wineprefix-ARCH\n"
       "  --screenshots DIR  a PNG of every box as the user sees it, taken before\n"
       "                     it is answered, in DIR as INSTALLER-LANG-N.png (needs\n"
       "                     Xvfb; the report names each picture)\n"
       
       "  --json             the report as one JSON document, also when the run\n"
       "                     could not be made\n"
       "  -q, --quiet        no report: only the exit status and faults\n"
       "  -h, --help         show this help and exit\n") + RunNotes();
  static const std::vector<Command> commands = {
      {"pack",
       "build an installer from the loader, a setup program and a description",
       "kesh pack [--loader LOADER.exe] --program SETUP.exe --setup DESCRIPTION\n"
       "                 --out INSTALLER.exe [--files FILE] [--lzma SETTINGS] [--stored]\n"
       "                 [--werror] [-q]",
       "  --program FILE   the setup program the installer runs\n"
       "  --setup FILE     the installer description: prompt, languages, messages\n"
       "  --out FILE       the installer to write; an existing file is replaced\n"
       "                   only once the new one is complete\n"
       "  --loader FILE    the loader (setupldr.exe); default: the installed one\n"
       "  --files FILE     files data, appended verbatim for the setup program\n"
       "  --lzma SETTINGS  LZMA settings of both blocks, any of\n"
       "                   lc=3,lp=0,pb=2,dict=4194304 (dict at most 33554432)\n"
       "  --stored         store both blocks uncompressed\n"
       "  --werror         treat warnings as errors: no installer when there are any\n"
       "  -q, --quiet      no progress line and no summary line\n"
       "  -h, --help       show this help and exit\n",
       {{"loader", 0, true},
        {"program", 0, true},
        {"setup", 0, true},
        {"out", 0, true},
        {"files", 0, true},
        {"lzma", 0, true},
        {"stored", 0, false},
        {"werror", 0, false},
        quiet},
       Pack},
      {"inspect",
       "check an installer as the loader reads it and report what it holds",
       "kesh inspect [--json] [--texts] [--lang NAME] [-q] INSTALLER.exe",
       "  --json       the report as one JSON document, the fault included\n"
       "  --texts      the texts the loader shows, of every language, as users see them\n"
       "  --lang NAME  the texts of the language NAME only\n"
       "  -q, --quiet  no progress line and no text report: only a fault is shown\n"
       "  -h, --help   show this help and exit\n"
       "\nExit status 1 names the first fault on stderr.\n",
       {{"json", 0, false}, {"texts", 0, false}, {"lang", 0, true}, quiet},
       Inspect},
      {"extract",
       "check an installer and write out its setup program",
       "kesh extract [-q] INSTALLER.exe OUT",
       "  -q, --quiet  no progress line and no summary line\n"
       "  -h, --help   show this help and exit\n",
       {quiet},
       Extract},
      {"run",
       RunSummary(),
       "kesh run [--answer BUTTON[,BUTTON...]] [--lang NAME] [--arch win32|win64]\n"
       "                [--windows-version VERSION] [--tmp DIR|unset] [--env NAME=VALUE]...\n"
       "                [--cwd DIR] [--timeout SECONDS] [--expect-exit N] [--prefix DIR]\n"
       "                [--screenshots DIR] [--json] [-q] INSTALLER.exe [-- ARGS...]",
       runDetails.c_str(),
       {{"answer", 0, true},
        {"lang", 0, true},
        {"arch", 0, true},
        {"windows-version", 0, true},
        {"tmp", 0, true},
        {"env", 0, true, true},
        {"cwd", 0, true},
        {"timeout", 0, true},
        {"expect-exit", 0, true},
        {"prefix", 0, true},
        {"screenshots", 0, true},
        {"json", 0, false},
        quiet},
       Run},
      {"help", "show the help of a command", "kesh help [COMMAND]", "", {}, Help},
  };
  return commands;
}

int Dispatch(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.empty()) throw EUsageError("no command given");
  const std::string& first = args[0];
  if (first == "--help" || first == "-h") return Help(Arguments(), out);
  if (first == "--version" || first == "-V") {
    out << "kesh " KESH_VERSION "\n";
    return 0;
  }
  const Command* command = FindCommand(first);
  if (!command) {
    if (first.size() > 1 && first[0] == '-')
      throw EUsageError("unknown option " + first + " (a command comes first)");
    throw EUsageError("unknown command " + first);
  }
  Arguments arguments = ParseArguments(*command, args);
  arguments.Err = &err;
  if (arguments.Help) {
    WriteCommandHelp(*command, out);
    return 0;
  }
  return command->Run(arguments, out);
}

uint32_t SettingValue(const std::string& key, const std::string& value, uint32_t maximum) {
  if (value.empty() || value.size() > 10 ||
      value.find_first_not_of("0123456789") != std::string::npos)
    throw std::runtime_error("--lzma: " + key + "=" + value + " is not a decimal number");
  const unsigned long long number = std::stoull(value);
  if (number > maximum)
    throw std::runtime_error("--lzma: " + key + " must be at most " + std::to_string(maximum));
  return uint32_t(number);
}

}  // namespace

TLzmaSettings ParseLzmaSettings(const std::string& text) {
  TLzmaSettings settings;
  std::set<std::string> seen;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    const std::string item = text.substr(start, end - start);
    start = end + 1;
    const size_t equals = item.find('=');
    if (equals == std::string::npos)
      throw std::runtime_error("--lzma: expected key=value, got \"" + item + "\"");
    const std::string key = item.substr(0, equals);
    const std::string value = item.substr(equals + 1);
    if (!seen.insert(key).second) throw std::runtime_error("--lzma: " + key + " is given twice");
    if (key == "lc")
      settings.Lc = SettingValue(key, value, 8);
    else if (key == "lp")
      settings.Lp = SettingValue(key, value, 4);
    else if (key == "pb")
      settings.Pb = SettingValue(key, value, 4);
    else if (key == "dict")
      settings.DictionarySize = SettingValue(key, value, LzmaMaxDictionarySize);
    else
      throw std::runtime_error("--lzma: unknown setting \"" + key + "\" (lc, lp, pb, dict)");
  }
  return settings;
}

int RunKesh(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  try {
    return Dispatch(args, out, err);
  } catch (const EUsageError& error) {
    err << "kesh: " << error.what() << "\n";
    WriteUsage(error.Command, err);
    return 2;
  } catch (const std::bad_alloc&) {
    err << "kesh: out of memory\n";
  } catch (const std::exception& error) {
    err << "kesh: " << error.what() << "\n";
  } catch (const Exception& error) {
    err << "kesh: " << std::string(error.Message().Data(), error.Message().Length()) << "\n";
  }
  return 1;
}
