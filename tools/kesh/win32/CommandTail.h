// The command tail of kesh.exe's own command line: what follows the
// argument "--" exactly as the user typed it, quotes and blanks included,
// which the C runtime's split into arguments has already lost. Raises
// nothing.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct TCommandTail {
  size_t Index = 0;  // of the "--" among `arguments`
  std::wstring Text;
};

// The tail after the first argument "--" of `commandLine` (GetCommandLineW:
// the program's name, then its arguments), without the blanks right after
// "--" and at its end. None when there is no "--", or when the line, split
// as the C runtime splits it, does not give `arguments` (argv without the
// program's name): then no place in the line is known to be that "--".
std::optional<TCommandTail> CommandTailOf(const std::wstring& commandLine,
                                          const std::vector<std::wstring>& arguments);
