// kesh run's driver: the options checked and turned into TRunOptions, the
// run made by the platform's RunInstaller, then the report printed before
// the run's failure, if any, becomes the exit status.

#include "tools/kesh/run/RunCommand.h"

#include <algorithm>
#include <optional>
#include <set>

#include "tools/kesh/Installation.h"
#include "tools/kesh/run/Run.h"

namespace {

// A whole decimal number from `minimum` to `maximum`, else a usage error.
long long WholeNumber(const std::string& option, const std::string& value, long long minimum,
                      long long maximum) {
  // At most 11 characters leave room for the 10 digits of 4294967295 and a sign, and keep stoll
  // from overflowing. A lone "-" needs its own test, because the search from position 1 finds
  // nothing wrong with it. "+5" and "5s" are refused, "007" is read as 7.
  const bool digits =
      !value.empty() && value.size() <= 11 &&
      value.find_first_not_of("0123456789", value[0] == '-' ? 1 : 0) == std::string::npos &&
      value != "-";
  // The 0 for a malformed value goes nowhere: the next test throws on digits first, even where 0
  // lies within the range, as for expect-exit.
  const long long number = digits ? std::stoll(value) : 0;
  if (!digits || number < minimum || number > maximum)
    throw EUsageError("--" + option + " takes a whole number from " + std::to_string(minimum) +
                          " to " + std::to_string(maximum) + ", not \"" + value + "\"",
                      "run");
  return number;
}

std::string Listed(const std::set<std::string>& names) {
  std::string list;
  // A std::set iterates in sorted order, so messages list the names alphabetically, whatever order
  // they were written in.
  for (const std::string& name : names) list += (list.empty() ? "" : ", ") + name;
  return list;
}

std::string OneOf(const TArguments& arguments, const char* option, std::set<std::string> allowed,
                  const std::string& fallback) {
  const auto given = arguments.Values.find(option);
  // The fallback is returned unchecked, which lets callers pass an empty string for "not given"
  // although the allowed set does not contain it. An empty value that was typed is refused.
  if (given == arguments.Values.end()) return fallback;
  if (!allowed.count(given->second))
    throw EUsageError(std::string("--") + option + " takes one of " + Listed(allowed) + ", not \"" +
                          given->second + "\"",
                      "run");
  return given->second;
}

// The buttons a box can have, as --answer names them.
const std::set<std::string> ButtonNames = {"abort", "cancel", "continue", "ignore", "no",
                                           "ok",    "retry",  "tryagain", "yes"};

// Wine's names of the Windows versions it can report to a program.
const std::set<std::string> WindowsVersions = {"win31", "win95", "win98", "winme",
                                               "nt40",  "win2k", "winxp", "vista",
                                               "win7",  "win8",  "win81", "win10"};

std::vector<std::string> AnswersOf(const std::string& list) {
  std::vector<std::string> answers;
  size_t start = 0;
  // With <= an empty piece at the end is still looked at, so "" and "yes," are refused rather than
  // shortened. For "yes,ok" the pieces run from 0 to 3 and from 4 to 6, then start is 7 and the
  // loop ends. A list that is returned thus has at least one answer, which WriteJob needs.
  while (start <= list.size()) {
    size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    const std::string answer = list.substr(start, end - start);
    // "none" leaves a box open until the timeout, to be looked at.
    if (!ButtonNames.count(answer) && answer != "none")
      throw EUsageError("--answer takes buttons among " + Listed(ButtonNames) +
                            " or none, separated by commas, not \"" + answer + "\"",
                        "run");
    answers.push_back(answer);
    start = end + 1;
  }
  return answers;
}

// A value for Windows, refused here rather than by the helper, whose
// conversion's error could not name the option.
std::string WindowsText(const std::string& option, std::string value) {
  const std::string fault = WindowsTextFault(option, value);
  if (!fault.empty()) throw EUsageError(fault, "run");
  // Returning the value lets callers check and assign in one expression.
  return value;
}

TRunVariable VariableOf(const std::string& given) {
  // The whole NAME=VALUE is measured, so name, equals sign and value share the limit of
  // MostWindowsTextLength.
  WindowsText("env", given);
  const size_t equals = given.find('=');
  // Control characters are looked for in the name alone. Without an equals sign min turns npos
  // into the size, keeping the range inside the string. The cast matters where char is signed: the
  // bytes of a UTF-8 letter would be negative there and pass for control characters.
  const bool control =
      std::any_of(given.begin(), given.begin() + long(std::min(equals, given.size())),
                  [](char c) { return static_cast<unsigned char>(c) < 0x20; });
  // A string that starts with "=" has no name and is refused like one without any equals sign.
  if (equals == 0 || equals == std::string::npos || control)
    throw EUsageError("--env takes NAME=VALUE (an empty VALUE unsets NAME), not \"" + given + "\"",
                      "run");
  // The first equals sign splits the text, so "A=b=c" sets A to "b=c". For "A=" the value stays
  // empty as an optional, which unsets A.
  TRunVariable variable{given.substr(0, equals), std::nullopt};
  if (equals + 1 < given.size()) variable.Value = given.substr(equals + 1);
  return variable;
}

TRunOptions RunOptionsOf(const TArguments& arguments) {
  if (arguments.Operands.empty()) throw EUsageError("run needs an installer file", "run");
  TRunOptions options;
  options.Installer = arguments.Operands[0];
  // Typed after "--" that follows the installer, ARGS reach it as they
  // stand on kesh.exe's command line, quotes and all; otherwise they are
  // the operands after the installer.
  const auto& operands = arguments.Operands;
  // For setup.exe /LOG -- "/DIR=C:\My App" two operands stand before the tail, so Args becomes
  // /LOG and the tail as one piece with its quotes. When the installer itself comes after "--", no
  // operand precedes the tail and the split operands are used.
  if (arguments.TypedTail && arguments.OperandsBeforeTail >= 1) {
    options.Args.assign(operands.begin() + 1, operands.begin() + long(arguments.OperandsBeforeTail));
    // An empty tail is left out, because WriteJob would add a blank for it at the end of the
    // command line.
    if (!arguments.TypedTail->empty()) options.Args.push_back(*arguments.TypedTail);
  } else {
    options.Args.assign(operands.begin() + 1, operands.end());
  }
  const auto& values = arguments.Values;
  // Replaces the default "yes" as a whole; without the option that default stays.
  if (values.count("answer")) options.Answers = AnswersOf(values.at("answer"));
  options.Arch = OneOf(arguments, "arch", {"win32", "win64"}, "");
  options.WindowsVersion = OneOf(arguments, "windows-version", WindowsVersions, "");
  if (values.count("lang")) {
    options.Locale = LocaleOfLanguageName(values.at("lang"));
    // LocaleOfLanguageName reports a name of the wrong shape as an empty string. Checking it here
    // means the run does not begin with an empty locale.
    if (options.Locale.empty())
      throw EUsageError(
          "--lang takes a language and country such as de-DE, not \"" + values.at("lang") + "\"",
          "run");
  }
  // The upper bound is one day, 86400 seconds, so the narrowing to unsigned loses nothing.
  if (values.count("timeout"))
    options.TimeoutSeconds = unsigned(WholeNumber("timeout", values.at("timeout"), 1, 86400));
  if (values.count("prefix")) options.Prefix = values.at("prefix");
  if (values.count("tmp")) {
    if (values.at("tmp").empty()) throw EUsageError("--tmp takes a folder or unset", "run");
    // The bare word "unset" is taken as the instruction, so a folder of that name has to be given
    // in another form, such as ./unset.
    options.TmpUnset = values.at("tmp") == "unset";
    // The length is checked after RunPathOf, because the path handed to Windows may be longer than
    // the one typed: a relative path becomes absolute first.
    if (!options.TmpUnset) options.Tmp = WindowsText("tmp", RunPathOf(values.at("tmp")));
  }
  if (values.count("cwd")) {
    if (values.at("cwd").empty()) throw EUsageError("--cwd takes a folder", "run");
    options.Directory = WindowsText("cwd", RunPathOf(values.at("cwd")));
  }
  // The option may be repeated, so its values come from Lists rather than Values. They are
  // appended in the order given, on which the rule that the last value for a name wins depends.
  const auto variables = arguments.Lists.find("env");
  if (variables != arguments.Lists.end())
    for (const std::string& given : variables->second)
      options.Environment.push_back(VariableOf(given));
  if (values.count("screenshots")) {
    options.Screenshots = values.at("screenshots");
    if (options.Screenshots.empty()) throw EUsageError("--screenshots needs a folder", "run");
  }
  options.Quiet = arguments.Has("quiet");
  return options;
}

int Run(const TArguments& arguments, std::ostream& out) {
  // Stands outside the try below, so a usage error leaves as such and does not become a JSON
  // report, even with --json.
  TRunOptions options = RunOptionsOf(arguments);
  // ARGS follow "--"; without it an installer parameter such as /SP- is
  // an operand anyway, since options start with "-".
  std::optional<uint32_t> expected;
  // An exit code is an unsigned 32-bit number here, so a program that returns -1 is expected as
  // 4294967295. Without the option the value stays empty, and FailureOf looks for error boxes
  // instead.
  if (arguments.Values.count("expect-exit"))
    expected =
        uint32_t(WholeNumber("expect-exit", arguments.Values.at("expect-exit"), 0, 4294967295LL));
  TRunReport report;
  try {
    report = RunInstaller(options, PathBesideLoader("keshrun.exe"));
  } catch (const ERunFailure& failure) {
    // Every outcome has its report, a run that could not be made too.
    if (!arguments.Has("json")) throw;
    // The report holds nothing but this reason. It is still printed as JSON below, and FailureOf
    // then returns the same text, so the command fails as it would without --json.
    report.Error = failure.what();
  }
  // Without --json a run that could not be made is its reason on stderr.
  if (arguments.Has("json"))
    WriteRunJson(report, out);
  else if (!options.Quiet && report.Error.empty())
    WriteRunText(report, out);
  // Flushed before anything goes to stderr, so that the report comes ahead of the warnings and the
  // reason for the failure when both streams share a terminal.
  out.flush();
  // Warnings are written even with --quiet and do not affect the exit status; just the result of
  // FailureOf does.
  for (const std::string& warning : report.Warnings)
    *arguments.Err << "kesh: " << options.Installer << ": warning: " << warning << "\n";
  const std::string failure = FailureOf(report, expected, options.TimeoutSeconds);
  // Error is passed on unchanged, since ReportOfRun has already put the installer's path in front
  // of it. The other reasons from FailureOf lack the path and get it here.
  if (!failure.empty())
    throw ERunFailure(report.Error.empty() ? options.Installer + ": " + failure : failure);
  return 0;
}

// kesh.exe runs installers natively: its help names no Wine prefix, locale
// or X display, only the options that are for runs under Wine.
bool RunsNatively() { return RunPlace().empty(); }

// kesh run's summary and the end of its help, as this system runs installers.
const char* RunSummary() {
  return RunsNatively()
             ? "run an installer natively and report what a user would see"
             : "run an installer headless under Wine and report what a user would see";
}

std::string RunNotes() {
  // Shared by both systems' help. The causes of exit status 1 follow the order of the checks in
  // FailureOf, so a change there belongs here too.
  const char* const outcome =
      "Processes the installer leaves running are ended and reported; a\n"
      "restart it asks for is reported, never carried out.\n"
      "Exit status 1 when the run fails, with the reason on stderr: the\n"
      "installer could not be started, a timeout, a box without the asked-for\n"
      "button, a process that could not be ended; then, with --expect-exit, an\n"
      "exit code other than N, and without it, an error box of the installer.\n"
      "0 otherwise; 2 a usage error.\n";
  if (RunsNatively())
    return std::string(
               "\nWhat follows -- reaches the installer exactly as typed, quotes and\n"
               "blanks within included: -- \"/DIR=C:\\My App\" /LOG. Without --, the ARGS\n"
               "are joined with single spaces as Windows split them, their quotes gone.\n") +
           outcome +
           "The installer runs natively, in this user's language and with kesh.exe's\n"
           "environment. --lang, --arch, --windows-version, --prefix and --screenshots\n"
           "are for runs under Wine on Linux, and refused here. kesh.md, beside\n"
           "kesh.exe, documents the report.\n";
  return std::string(
             "\nARGS are joined with single spaces and passed as they are: quote them\n"
             "for Windows yourself. ") +
         outcome +
         "The installer gets of kesh's environment only what Wine needs (see\n"
         "kesh(1)).\n";
}

std::string RunDetails() {
  // The buttons are spelled out here as well as in ButtonNames, and the default as well as in
  // TRunOptions; help and checks agree as long as they are changed together.
  const char* const answer =
      "  --answer BUTTONS   the buttons for the boxes in the order they come, e.g.\n"
      "                     yes,ok; the last one then answers every box that\n"
      "                     offers a choice, the startup prompt among them, and\n"
      "                     boxes with one button get it (OK); default yes.\n"
      "                     Buttons: abort, cancel, continue, ignore, no, ok,\n"
      "                     retry, tryagain, yes; none leaves the box open until\n"
      "                     the timeout\n";
  // These options work on both systems. The default of 120 seconds repeats the value of
  // TimeoutSeconds in TRunOptions.
  const char* const common =
      "  --env NAME=VALUE   a variable of the installer's environment, set after\n"
      "                     TMP and TEMP; NAME= unsets it; may be repeated\n"
      "  --cwd DIR          the installer's current folder; default kesh's own\n"
      "  --timeout SECONDS  end the installer and all it started after this long\n"
      "                     (default 120)\n"
      "  --expect-exit N    exit with 1 unless the installer's exit code is N\n";
  const char* const report =
      "  --json             the report as one JSON document, also when the run\n"
      "                     could not be made\n"
      "  -q, --quiet        no report: only the exit status and faults\n"
      "  -h, --help         show this help and exit\n";
  // The native help leaves out the options for Wine and describes --tmp with a Windows folder. The
  // parser still knows those options, as the table in RunCommand is the same on both systems.
  if (RunsNatively())
    return std::string(answer) +
           "  --tmp DIR|unset    the installer's TMP and TEMP (a folder such as\n"
           "                     C:\\Temp), or none at all; default an empty folder\n"
           "                     of the run's own\n" +
           common + report + RunNotes();
  // The Windows versions named in this text repeat the WindowsVersions set, which decides what is
  // accepted.
  return std::string(answer) +
         "  --lang NAME        the language and locale the run pretends, e.g. de-DE\n"
         "                     (the Linux locale NAME.UTF-8, made in kesh's cache\n"
         "                     if missing); default en-US\n"
         "  --arch ARCH        win64 (default: the loader under WOW64) or win32\n"
         "  --windows-version VERSION\n"
         "                     the Windows version Wine reports to the installer, one\n"
         "                     of win31, win95, win98, winme, nt40, win2k, winxp,\n"
         "                     vista, win7, win8, win81, win10; default the prefix's\n"
         "  --tmp DIR|unset    the installer's TMP and TEMP (a Linux folder, or a\n"
         "                     Windows one such as C:\\Temp), or none at all;\n"
         "                     default an empty folder of the run's own\n" +
         common +
         "  --prefix DIR       the Wine prefix to run in, made if missing; default\n"
         "                     $XDG_CACHE_HOME/kesh/wineprefix-ARCH\n"
         "  --screenshots DIR  a PNG of every box as the user sees it, taken before\n"
         "                     it is answered, in DIR as INSTALLER-LANG-N.png (needs\n"
         "                     Xvfb; the report names each picture)\n" +
         report + RunNotes();
}

const char* RunSynopsis() {
  // Usage line for the current system; options left out here must match those left out by
  // RunDetails.
  return RunsNatively()
             ? "kesh run [--answer BUTTON[,BUTTON...]] [--tmp DIR|unset] [--env NAME=VALUE]...\n"
               "                [--cwd DIR] [--timeout SECONDS] [--expect-exit N] [--json] [-q]\n"
               "                INSTALLER.exe [-- ARGS...]"
             : "kesh run [--answer BUTTON[,BUTTON...]] [--lang NAME] [--arch win32|win64]\n"
               "                [--windows-version VERSION] [--tmp DIR|unset] [--env NAME=VALUE]...\n"
               "                [--cwd DIR] [--timeout SECONDS] [--expect-exit N] [--prefix DIR]\n"
               "                [--screenshots DIR] [--json] [-q] INSTALLER.exe [-- ARGS...]";
}

}  // namespace

const TCommand& RunCommand() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid. Summary and synopsis are computed at that moment, while RunDetails is handed over as a
  // function. The entry for env has one more flag than the others, being the option that
  // RunOptionsOf reads as a list.
  static const TCommand command{
      "run",
      RunSummary(),
      RunSynopsis(),
      RunDetails,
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
       QuietOption},
      Run};
  return command;
}
