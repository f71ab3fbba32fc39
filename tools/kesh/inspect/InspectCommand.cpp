// kesh inspect's driver: the whole report is printed, the fault included,
// before the fault becomes the exit status.

#include "tools/kesh/inspect/InspectCommand.h"

#include "tools/kesh/Progress.h"
#include "tools/kesh/inspect/Inspect.h"
#include "tools/kesh/inspect/Report.h"

namespace {

// InspectInstaller hands a fault back inside the report instead of throwing it, so a damaged
// installer still gets its report written and flushed before EInstallerFault leaves here.
int Inspect(const TArguments& arguments, std::ostream& out) {
  if (arguments.Operands.size() != 1)
    throw EUsageError("inspect takes one installer file", "inspect");
  const std::string& path = arguments.Operands[0];
  TInspectOptions options;
  options.Progress = ProgressWanted(arguments.Has("quiet"));
  const TInstallerReport report = InspectInstaller(path, options);
  TTextReportOptions shown;
  shown.Texts = arguments.Has("texts");
  // A language name is enough to get texts: WriteTextReport prints them for a non-empty Language
  // even without --texts.
  if (arguments.Values.count("lang")) shown.Language = arguments.Values.at("lang");
  // --json is tested first, so together with --quiet the document is still written; --quiet alone
  // writes nothing to `out`.
  if (arguments.Has("json"))
    WriteJsonReport(report, out);
  else if (!arguments.Has("quiet"))
    WriteTextReport(report, out, shown);
  // Flushed before the throw, so that the report is out before the fault is reported.
  out.flush();
  if (!report.Fault.empty()) throw EInstallerFault(path + ": " + report.Fault);
  return 0;
}

std::string InspectDetails() {
  return "  --json       the report as one JSON document, the fault included\n"
         "  --texts      the texts the loader shows, of every language, as users see them\n"
         "  --lang NAME  the texts of the language NAME only\n"
         "  -q, --quiet  no progress line and no text report: only a fault is shown\n"
         "  -h, --help   show this help and exit\n"
         "\nExit status 1 names the first fault on stderr.\n";
}

}  // namespace

const TCommand& InspectCommand() {
  // Built on the first call and kept until exit, which keeps the returned reference valid.
  static const TCommand command{
      "inspect",
      "check an installer as the loader reads it and report what it holds",
      "kesh inspect [--json] [--texts] [--lang NAME] [-q] INSTALLER.exe",
      InspectDetails,
      {{"json", 0, false}, {"texts", 0, false}, {"lang", 0, true}, QuietOption},
      Inspect};
  return command;
}
