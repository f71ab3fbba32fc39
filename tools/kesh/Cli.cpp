// Argument parsing and the three commands over Pack and Inspect.

#include "tools/kesh/Cli.h"

#include <stdio.h>
#include <unistd.h>

#include <map>
#include <stdexcept>

#include "data/Struct.h"
#include "support/Base.h"
#include "tools/kesh/Examine.h"
#include "tools/kesh/KeshFiles.h"
#include "tools/kesh/Pack.h"

namespace {

const char Usage[] =
    "usage: kesh pack --loader LOADER.exe --program SETUP.exe --setup DESCRIPTION\n"
    "                 --out INSTALLER.exe [--files FILE]\n"
    "                 [--lzma lc=3,lp=0,pb=2,dict=4194304] [--stored]\n"
    "       kesh inspect INSTALLER.exe\n"
    "       kesh extract INSTALLER.exe OUT\n";

class UsageError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The stream header allows a dictionary of up to 32 MiB; the loader
// refuses anything larger.
constexpr uint32_t MaxDictionarySize = 33554432;

uint32_t SettingValue(const std::string& key, const std::string& value, uint32_t maximum) {
  if (value.empty() || value.size() > 10 || value.find_first_not_of("0123456789") != std::string::npos)
    throw std::runtime_error("--lzma: " + key + "=" + value + " is not a decimal number");
  const unsigned long long number = std::stoull(value);
  if (number > maximum)
    throw std::runtime_error("--lzma: " + key + " must be at most " + std::to_string(maximum));
  return uint32_t(number);
}

struct PackArguments {
  std::map<std::string, std::string> Values;  // option (without --) -> value
  bool Stored = false;
};

PackArguments ParsePackArguments(const std::vector<std::string>& args) {
  static const char* const valued[] = {"loader", "program", "setup", "out", "files", "lzma"};
  PackArguments result;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--stored") {
      result.Stored = true;
      continue;
    }
    bool known = false;
    for (const char* name : valued) {
      if (arg != std::string("--") + name) continue;
      known = true;
      if (i + 1 >= args.size()) throw UsageError(arg + " needs a value");
      if (!result.Values.emplace(name, args[++i]).second)
        throw UsageError(arg + " is given twice");
    }
    if (!known) throw UsageError("unknown argument to pack: " + arg);
  }
  for (const char* name : {"loader", "program", "setup", "out"})
    if (!result.Values.count(name)) throw UsageError(std::string("pack needs --") + name);
  return result;
}

int Pack(const std::vector<std::string>& args, std::ostream& out) {
  const PackArguments parsed = ParsePackArguments(args);
  const auto& values = parsed.Values;
  PackInput input;
  input.LoaderName = values.at("loader");
  input.ProgramName = values.at("program");
  if (values.count("lzma")) input.Lzma = ParseLzmaSettings(values.at("lzma"));
  input.Compress = !parsed.Stored;
  input.Loader = ReadBinaryFile(input.LoaderName);
  input.Program = ReadBinaryFile(input.ProgramName);
  if (values.count("files")) input.Files = ReadBinaryFile(values.at("files"));
  input.Setup = LoadDescription(values.at("setup"));
  const bool large = input.Program.size() >= (8u << 20);
  if (large && isatty(STDERR_FILENO))
    fprintf(stderr, "kesh: compressing the setup program (%zu MiB)...\n",
            input.Program.size() >> 20);
  const PackedInstaller packed = BuildInstaller(input);
  WriteFileReplacing(values.at("out"), packed.Bytes.data(), packed.Bytes.size(), true);
  out << values.at("out") << ": " << packed.Bytes.size() << " bytes, "
      << input.Setup.Languages.size() << " languages, program " << input.Program.size()
      << " bytes\n";
  return 0;
}

int Inspect(const std::vector<std::string>& args, std::ostream& out) {
  if (args.size() != 2) throw UsageError("inspect takes one installer file");
  InspectOptions options;
  options.Report = &out;
  options.Progress = isatty(STDERR_FILENO) != 0;
  try {
    InspectInstaller(args[1], options);
  } catch (const InstallerFault& fault) {
    out.flush();
    throw InstallerFault(args[1] + ": " + fault.what());
  }
  out << "All checks passed.\n";
  return 0;
}

int Extract(const std::vector<std::string>& args, std::ostream& out) {
  if (args.size() != 3) throw UsageError("extract takes an installer file and an output file");
  InspectOptions options;
  options.Progress = isatty(STDERR_FILENO) != 0;
  options.EveryCheck = false;  // the loader's own reading path, nothing more
  TByteBuffer program;
  try {
    program = InspectInstaller(args[1], options);
  } catch (const InstallerFault& fault) {
    throw InstallerFault(args[1] + ": " + fault.what());
  }
  WriteFileReplacing(args[2], program.Data(), program.Size(), true);
  out << args[2] << ": " << program.Size() << " bytes\n";
  return 0;
}

}  // namespace

LzmaSettings ParseLzmaSettings(const std::string& text) {
  LzmaSettings settings;
  std::map<std::string, bool> seen;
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
    if (seen[key]) throw std::runtime_error("--lzma: " + key + " is given twice");
    seen[key] = true;
    if (key == "lc")
      settings.Lc = SettingValue(key, value, 8);
    else if (key == "lp")
      settings.Lp = SettingValue(key, value, 4);
    else if (key == "pb")
      settings.Pb = SettingValue(key, value, 4);
    else if (key == "dict")
      settings.DictionarySize = SettingValue(key, value, MaxDictionarySize);
    else
      throw std::runtime_error("--lzma: unknown setting \"" + key + "\" (lc, lp, pb, dict)");
  }
  return settings;
}

int RunKesh(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  try {
    if (args.empty()) throw UsageError("no command given");
    if (args[0] == "--help" || args[0] == "-h") {
      out << Usage;
      return 0;
    }
    if (args[0] == "pack") return Pack(args, out);
    if (args[0] == "inspect") return Inspect(args, out);
    if (args[0] == "extract") return Extract(args, out);
    throw UsageError("unknown command " + args[0]);
  } catch (const UsageError& error) {
    err << "kesh: " << error.what() << "\n" << Usage;
  } catch (const std::bad_alloc&) {
    err << "kesh: out of memory\n";
  } catch (const std::exception& error) {
    err << "kesh: " << error.what() << "\n";
  } catch (const Exception& error) {
    err << "kesh: " << std::string(error.Message().Data(), error.Message().Length()) << "\n";
  }
  return 1;
}
