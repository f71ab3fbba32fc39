// kesh extract's driver: an output that is the installer refused, the
// installer read by ExtractProgram (the inspector's reading path with the
// loader's checks) and the program streamed into a file that replaces the
// target only once its CRC matched.

#include "tools/kesh/extract/ExtractCommand.h"

#include "tools/kesh/Progress.h"
#include "tools/kesh/files/FileSystem.h"
#include "tools/kesh/files/KeshFiles.h"
#include "tools/kesh/files/OutputGuard.h"
#include "tools/kesh/inspect/Inspect.h"
#include "tools/kesh/pack/Warnings.h"

namespace {

int Extract(const TArguments& arguments, std::ostream& out) {
  if (arguments.Operands.size() != 2)
    throw EUsageError("extract takes an installer file and an output file", "extract");
  const std::string& path = arguments.Operands[0];
  const std::string& target = arguments.Operands[1];
  // The program written over its own installer would lose both.
  try {
    TOutputGuard(target, "OUT " + target, "the program").Check(path, "the installer");
  } catch (const EFileRefused& refused) {
    throw EUsageError(refused.what(), "extract");
  }
  TInspectOptions options;
  options.Progress = ProgressWanted(arguments.Has("quiet"));
  options.EveryCheck = false;  // the loader's own reading path, nothing more
  // Each checked piece goes to the output at once; the output replaces the
  // target only once the program's CRC has matched.
  if (FolderOpenToOthers(target))
    *arguments.Err << "kesh: " << FormatWarning(OpenFolderWarning(target)) << "\n";
  TReplacingFile output(target, true);
  uint32_t size = 0;
  try {
    size = ExtractProgram(path, options, [&output](const uint8_t* bytes, size_t count) {
      output.Write(bytes, count);
    });
  } catch (const EInstallerFault& fault) {
    throw EInstallerFault(path + ": " + fault.what());
  }
  output.Commit();
  if (!arguments.Has("quiet")) out << target << ": " << size << " bytes\n";
  return 0;
}

std::string ExtractDetails() {
  return "  -q, --quiet  no progress line and no summary line\n"
         "  -h, --help   show this help and exit\n";
}

}  // namespace

const TCommand& ExtractCommand() {
  static const TCommand command{"extract",
                                "check an installer and write out its setup program",
                                "kesh extract [-q] INSTALLER.exe OUT",
                                ExtractDetails,
                                {QuietOption},
                                Extract};
  return command;
}
