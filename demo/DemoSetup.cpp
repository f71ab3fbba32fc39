// The demo setup program: what a real setup program would receive from the
// loader, shown in one box. It parses the loader's command line
// ("/SL4 $<window> "<installer>" <setup data> <files> <tail>") and exits 0.

#include "support/win32/CmnFunc2.h"
#include "support/Win32.h"

namespace {

Text Line(const char* label, const Text& value) {
  return Text(label).Append(value).Append("\r\n");
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  const char* commandLine = GetCommandLineA();
  Text report("The demo setup program is running.\r\n\r\n");
  report.Append(Line("Its own file: ", CommandParam(0)));
  if (CommandParam(commandLine, 1) == Text("/SL4")) {
    report.Append(Line("Loader window: ", CommandParam(commandLine, 2)));
    report.Append(Line("Installer file: ", CommandParam(commandLine, 3)));
    report.Append(Line("Setup data at: ", CommandParam(commandLine, 4)));
    report.Append(Line("Files data at: ", CommandParam(commandLine, 5)));
  } else {
    report.Append("It was not started by the loader.\r\n");
  }
  report.Append(Line("Whole command line: ", Text(commandLine)));
  MessageBoxA(nullptr, report.CStr(), "Demo setup", MB_OK | MB_ICONINFORMATION);
  return 0;
}
