// The C runtime's split of a command line, done again here with each
// argument's end in the line, so that the text after "--" can be cut out of
// the line itself.

#include "tools/kesh/win32/CommandTail.h"

namespace {

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

// The program's name: up to a blank, or quoted, with no escapes.
size_t SkipProgramName(const std::wstring& line) {
  size_t at = 0;
  if (at < line.size() && line[at] == L'"') {
    at = line.find(L'"', 1);
    return at == std::wstring::npos ? line.size() : at + 1;
  }
  while (at < line.size() && !IsBlank(line[at])) ++at;
  return at;
}

// One argument from `at` (not a blank): 2N backslashes and a quote give N
// backslashes and start or end a quoted run, 2N+1 give N and a quote; two
// quotes within a quoted run give one. Returns the end in `line`.
size_t ReadArgument(const std::wstring& line, size_t at, std::wstring& argument) {
  bool quoted = false;
  while (at < line.size() && (quoted || !IsBlank(line[at]))) {
    size_t backslashes = 0;
    while (at < line.size() && line[at] == L'\\') ++backslashes, ++at;
    if (at < line.size() && line[at] == L'"') {
      argument.append(backslashes / 2, L'\\');
      if (backslashes % 2 != 0) {
        argument += L'"';
      } else if (quoted && at + 1 < line.size() && line[at + 1] == L'"') {
        argument += L'"';
        ++at;
      } else {
        quoted = !quoted;
      }
      ++at;
    } else {
      argument.append(backslashes, L'\\');
      if (at < line.size() && (quoted || !IsBlank(line[at]))) argument += line[at++];
    }
  }
  return at;
}

}  // namespace

std::optional<TCommandTail> CommandTailOf(const std::wstring& commandLine,
                                          const std::vector<std::wstring>& arguments) {
  std::optional<TCommandTail> tail;
  size_t at = SkipProgramName(commandLine);
  for (size_t index = 0;; ++index) {
    while (at < commandLine.size() && IsBlank(commandLine[at])) ++at;
    if (at == commandLine.size()) return index == arguments.size() ? tail : std::nullopt;
    std::wstring argument;
    at = ReadArgument(commandLine, at, argument);
    if (index >= arguments.size() || argument != arguments[index]) return std::nullopt;
    if (!tail && argument == L"--") {
      size_t start = at, end = commandLine.size();
      while (start < end && IsBlank(commandLine[start])) ++start;
      // cmd leaves the blank before a redirection ("/LOG > run.json").
      while (end > start && IsBlank(commandLine[end - 1])) --end;
      tail = TCommandTail{index, commandLine.substr(start, end - start)};
    }
  }
}
