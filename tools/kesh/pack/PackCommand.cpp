// kesh pack's driver: the output guarded against the inputs, the inputs
// read and checked, the warnings, then the installer built and written in
// place of any old one only once it is complete.

#include "tools/kesh/pack/PackCommand.h"

#include <set>
#include <stdexcept>

#include "data/LZMA.h"
#include "tools/kesh/Installation.h"
#include "tools/kesh/Progress.h"
#include "tools/kesh/files/FileSystem.h"
#include "tools/kesh/files/KeshFiles.h"
#include "tools/kesh/files/OutputGuard.h"
#include "tools/kesh/pack/InputChecks.h"
#include "tools/kesh/pack/Pack.h"
#include "tools/kesh/pack/PackFailure.h"
#include "tools/kesh/pack/Warnings.h"

namespace {

// Runs the pack command from parsed arguments to the finished file. Pack goes from cheap to
// costly: it checks the call, guards the output path against each input, reads and checks the
// inputs, collects the warnings, and only then compresses and writes. A failure in any of these
// earlier stages therefore leaves an existing output as it was. Faults in the call become
// EUsageError and faults in the inputs EPackFailure. PackCommand ties Pack, its help and its
// options together, and ParseLzmaSettings turns the one structured option into settings for
// BuildInstaller.
std::string LoaderToUse(const TArguments& arguments) {
  const auto given = arguments.Values.find("loader");
  // A path given by the user is returned unchecked, and a missing file shows up when Pack handles
  // it. Only the default is tested here, so that the error can say that no --loader was given.
  if (given != arguments.Values.end()) return given->second;
  const std::string installed = DefaultLoaderPath();
  if (!FileExists(installed))
    throw EPackFailure("no --loader given, and no loader is installed at " + installed);
  return installed;
}

// A missing folder is named as such, not as a failed temporary file.
void CheckOutputFolder(const std::string& out) {
  // An empty folder means that the output goes to the current directory, which needs no check.
  // Otherwise the folder ends in a slash, which is cut off for the message.
  const std::string folder = FolderOf(out);
  if (!folder.empty() && !IsFolder(folder))
    throw EPackFailure(out + ": cannot create: the folder " + folder.substr(0, folder.size() - 1) +
                       " does not exist");
}

// Prints the warnings; with --werror they stop the pack.
void ReportWarnings(const std::vector<TPackWarning>& warnings, bool asErrors, std::ostream& err) {
  // All warnings are printed before --werror raises, so the user sees every one of them and not
  // just the count.
  for (const TPackWarning& warning : warnings) err << "kesh: " << FormatWarning(warning) << "\n";
  if (asErrors && !warnings.empty())
    throw EPackFailure("--werror: " + std::to_string(warnings.size()) +
                       (warnings.size() == 1 ? " warning" : " warnings") +
                       ", so no installer is written");
}

int Pack(const TArguments& arguments, std::ostream& out) {
  if (!arguments.Operands.empty())
    throw EUsageError("unknown argument to pack: " + arguments.Operands.front(), "pack");
  // From here on, values.at on these three names cannot fail. The loader has a default and is not
  // among them.
  for (const char* name : {"program", "setup", "out"})
    if (!arguments.Values.count(name))
      throw EUsageError(std::string("pack needs --") + name, "pack");
  const auto& values = arguments.Values;
  const bool quiet = arguments.Has("quiet");
  TPackInput input;
  if (values.count("lzma")) input.Lzma = ParseLzmaSettings(values.at("lzma"));
  input.Compress = !arguments.Has("stored");
  // The paths also serve as the names of the inputs, so errors from BuildInstaller show what the
  // user typed.
  input.LoaderName = LoaderToUse(arguments);
  input.ProgramName = values.at("program");
  // Each input is checked before it is read.
  const TOutputGuard guard(values.at("out"), "--out " + values.at("out"), "the installer");
  // An input that the guard refuses is a fault in the call, so the refusal is raised again as a
  // usage error of pack.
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
  CheckOutputFolder(values.at("out"));
  // The loader is read and checked before the program, so a wrong loader is reported without
  // loading a possibly large program.
  input.Loader = ReadBinaryFile(input.LoaderName);
  CheckLoader(input.Loader, input.LoaderName);
  input.Program = ReadBinaryFile(input.ProgramName);
  std::vector<TPackWarning> warnings;
  CheckSetupProgram(input.Program, input.ProgramName, warnings);
  if (values.count("files")) input.Files = ReadBinaryFile(values.at("files"));
  // The description can lead to further files, and the callback puts those through the same guard.
  // It raises the plain refusal from inside LoadDescription, which is why the translation to a
  // usage error is repeated around the call.
  try {
    input.Setup = LoadDescription(
        values.at("setup"),
        [&guard](const std::string& path, const std::string& role) { guard.Check(path, role); });
  } catch (const EFileRefused& refused) {
    throw EUsageError(refused.what(), "pack");
  }
  // A description that states LanguageEntryCount itself may have no sections; only the combination
  // of neither is refused.
  if (input.Setup.Languages.empty() && !input.Setup.LanguageEntryCount)
    throw EPackFailure(values.at("setup") +
                       ": no [Language] section: without one every user gets an empty "
                       "Yes/No box with no title");
  // These join the warnings already collected from the program check, so that a single report
  // covers them all and --werror counts them together.
  const std::vector<TPackWarning> mistakes = FindLikelyMistakes(input.Setup);
  warnings.insert(warnings.end(), mistakes.begin(), mistakes.end());
  if (FolderOpenToOthers(values.at("out"))) warnings.push_back(OpenFolderWarning(values.at("out")));
  // This has to stay ahead of BuildInstaller: with --werror the pack then stops before the
  // compression and before anything is written.
  ReportWarnings(warnings, arguments.Has("werror"), *arguments.Err);
  // The line is shown only when the program is really compressed and large enough for the wait to
  // be noticed; stored blocks or --quiet turn it off.
  TProgressLine line(
      "compressing the program", input.Program.size(),
      ProgressWanted(quiet) && input.Compress && input.Program.size() >= ProgressThreshold);
  const TPackedInstaller packed =
      BuildInstaller(input, [&line](uint64_t done) { line.Update(done); });
  // The progress line is ended before the summary is printed.
  line.Finish();
  // The complete image is in memory by now, so a failed build never reaches the output file.
  WriteFileReplacing(values.at("out"), packed.Bytes.data(), packed.Bytes.size(), true);
  if (!quiet)
    out << values.at("out") << ": " << packed.Bytes.size() << " bytes, "
        << input.Setup.Languages.size() << " languages, program " << input.Program.size()
        << " bytes\n";
  return 0;
}

// A function and not a constant, because the last line shows the loader path of this installation.
std::string PackDetails() {
  return "  --program FILE   the setup program the installer runs\n"
         "  --setup FILE     the installer description: prompt, languages, messages\n"
         "  --out FILE       the installer to write; an existing file is replaced\n"
         "                   only once the new one is complete\n"
         "  --loader FILE    the loader (setupldr.exe); default: the installed one\n"
         "  --files FILE     files data, appended verbatim for the setup program\n"
         "  --lzma SETTINGS  LZMA settings of both blocks, any of lc=3,lp=0,pb=2 and\n"
         "                   dict=SIZE (at most 33554432); default dict: the smallest\n"
         "                   of 2^n and 1.5*2^n bytes from 64 KiB that holds the block\n"
         "  --stored         store both blocks uncompressed\n"
         "  --werror         treat warnings as errors: no installer when there are any\n"
         "  -q, --quiet      no progress line and no summary line\n"
         "  -h, --help       show this help and exit\n"
         "\nWithout --loader: " +
         DefaultLoaderPath() + "\n";
}

uint32_t SettingValue(const std::string& key, const std::string& value, uint32_t maximum) {
  // Ten digits are enough for any 32-bit number and always fit in the 64-bit result of stoull, so
  // the conversion cannot overflow. Signs, spaces and hexadecimal are refused by the digit test.
  if (value.empty() || value.size() > 10 ||
      value.find_first_not_of("0123456789") != std::string::npos)
    throw EUsageError("--lzma: " + key + "=" + value + " is not a decimal number", "pack");
  const unsigned long long number = std::stoull(value);
  // Compared while still 64 bits wide: 4294967297 would become 1 if it were cast first, and would
  // pass.
  if (number > maximum)
    throw EUsageError("--lzma: " + key + " must be at most " + std::to_string(maximum), "pack");
  return uint32_t(number);
}

}  // namespace

const TCommand& PackCommand() {
  // Built on the first call and kept until the program ends, so callers may hold on to the
  // reference. The options marked true are the ones Pack reads from Values; those marked false it
  // only asks about with Has. A new option needs its row here, its use in Pack and its line in
  // PackDetails.
  static const TCommand command{
      "pack",
      "build an installer from the loader, a setup program and a description",
      "kesh pack [--loader LOADER.exe] --program SETUP.exe --setup DESCRIPTION\n"
      "                 --out INSTALLER.exe [--files FILE] [--lzma SETTINGS] [--stored]\n"
      "                 [--werror] [-q]",
      PackDetails,
      {{"loader", 0, true},
       {"program", 0, true},
       {"setup", 0, true},
       {"out", 0, true},
       {"files", 0, true},
       {"lzma", 0, true},
       {"stored", 0, false},
       {"werror", 0, false},
       QuietOption},
      Pack};
  return command;
}

TPackLzmaSettings ParseLzmaSettings(const std::string& text) {
  TPackLzmaSettings settings;
  std::set<std::string> seen;
  size_t start = 0;
  // With <= an empty text still gives one empty item, and so does a trailing comma; both are then
  // refused as not key=value. For lc=3,lp=0 `start` goes from 0 to 5 to 10, past the size of 9,
  // and the loop ends.
  while (start <= text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    const std::string item = text.substr(start, end - start);
    start = end + 1;
    const size_t equals = item.find('=');
    if (equals == std::string::npos)
      throw EUsageError("--lzma: expected key=value, got \"" + item + "\"", "pack");
    const std::string key = item.substr(0, equals);
    const std::string value = item.substr(equals + 1);
    // A repeated key is refused even when both values agree, so no setting silently replaces
    // another.
    if (!seen.insert(key).second) throw EUsageError("--lzma: " + key + " is given twice", "pack");
    if (key == "lc")
      settings.Lc = SettingValue(key, value, 8);
    else if (key == "lp")
      settings.Lp = SettingValue(key, value, 4);
    else if (key == "pb")
      settings.Pb = SettingValue(key, value, 4);
    else if (key == "dict") {
      // The flag records that the size was chosen, even if it equals the default. BlockSettings
      // then uses it for both blocks instead of fitting one to each.
      settings.DictionarySize = SettingValue(key, value, LzmaMaxDictionarySize);
      settings.DictionaryGiven = true;
    } else
      throw EUsageError("--lzma: unknown setting \"" + key + "\" (lc, lp, pb, dict)", "pack");
  }
  return settings;
}
