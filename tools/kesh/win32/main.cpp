// kesh.exe: the same commands as kesh on Linux, from the wide command line
// (every argument as UTF-8, whatever the ANSI code page, and what follows
// "--" also as typed), with its output shown right on a console and as
// UTF-8 in a pipe or a file.

#include <ostream>
#include <string>
#include <vector>

#include "support/Win32.h"
#include "tools/kesh/Cli.h"
#include "tools/kesh/text/win32/WideText.h"
#include "tools/kesh/win32/CommandTail.h"
#include "tools/kesh/win32/ConsoleStream.h"

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  std::vector<std::wstring> wideArgs;
  for (int i = 1; i < argc; ++i) {
    wideArgs.emplace_back(argv[i]);
    args.push_back(Utf8Of(wideArgs.back()));
  }
  std::optional<TTypedTail> typedTail;
  if (const auto tail = CommandTailOf(GetCommandLineW(), wideArgs))
    typedTail = TTypedTail{tail->Index, Utf8Of(tail->Text)};
  TConsoleBuffer outBuffer(STD_OUTPUT_HANDLE), errBuffer(STD_ERROR_HANDLE);
  std::ostream out(&outBuffer), err(&errBuffer);
  err.setf(std::ios::unitbuf);
  const int code = RunKesh(args, out, err, typedTail);
  out.flush();
  return code;
}
