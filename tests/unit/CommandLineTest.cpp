// The loader's command-line rules on given texts: the tail after the
// program name, the count, and each parameter with its quotes removed.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/CmnFunc2.h"

namespace {

std::string Str(const Text& text) { return std::string(text.Data(), text.Length()); }

struct CommandLineCase {
  const char* commandLine;
  const char* tail;
  std::vector<std::string> params;
};

// '"' is written as \" here; each case lists every parameter in order.
const CommandLineCase Cases[] = {
    {"C:\\dir\\prog.exe /a /b", "/a /b", {"/a", "/b"}},
    {"\"C:\\my dir\\prog.exe\" /a", "/a", {"/a"}},
    {"\"C:\\my dir\\prog.exe\"x /a", "/a", {"/a"}},
    {"C:\\prog.exe", "", {}},
    {"prog.exe \"a b\" c", "\"a b\" c", {"a b", "c"}},
    {"prog.exe a\"b c\"d e", "a\"b c\"d e", {"ab cd", "e"}},
    {"prog.exe \"a\"\"b\"", "\"a\"\"b\"", {"ab"}},
    {"prog.exe a \"\" b", "a \"\" b", {"a", "b"}},
    {"prog.exe \"\"", "\"\"", {}},
    {"prog.exe \" \"", "\" \"", {" "}},
    {"prog.exe \"abc", "\"abc", {"abc"}},
    {"prog.exe a \"", "a \"", {"a"}},
    // Control bytes separate like a space.
    {"prog.exe\t/a\x01/b\r\n/c", "/a\x01/b\r\n/c", {"/a", "/b", "/c"}},
    {"prog.exe \x1F" "x\x7F" "y", "x\x7Fy", {"x\x7Fy"}},
    // The last separator and the first ordinary byte.
    {"prog.exe \x20!a!", "!a!", {"!a!"}},
    // Bytes from 0x80 up are ordinary characters.
    {"prog.exe \x81\x5C \xA0", "\x81\x5C \xA0", {"\x81\x5C", "\xA0"}},
    // Leading whitespace: an empty program name, the name becomes a parameter.
    {"  prog.exe /a", "prog.exe /a", {"prog.exe", "/a"}},
    // The tail keeps trailing whitespace; blanks alone give an empty tail.
    {"prog.exe /a  ", "/a  ", {"/a"}},
    {"prog.exe   ", "", {}},
    {"", "", {}},
    // A quoted blank inside the program name does not end it.
    {"\"a b\"c\" d\"  /x", "/x", {"/x"}},
};

TEST(CommandLine, TailCountAndParametersFollowTheRules) {
  for (const CommandLineCase& c : Cases) {
    SCOPED_TRACE(c.commandLine);
    EXPECT_EQ(Str(GetCommandTail(c.commandLine)), c.tail);
    ASSERT_EQ(CommandParamCount(c.commandLine), int32_t(c.params.size()));
    for (size_t i = 0; i < c.params.size(); ++i)
      EXPECT_EQ(Str(CommandParam(c.commandLine, int32_t(i + 1))), c.params[i]) << "param " << i + 1;
    EXPECT_EQ(Str(CommandParam(c.commandLine, int32_t(c.params.size() + 1))), "");
    EXPECT_EQ(Str(CommandParam(c.commandLine, -1)), "");
  }
}

TEST(CommandLine, ScanParamStopsAtTheSeparatorAndCopiesWithoutQuotes) {
  const char text[] = "a\"b c\"d\te";
  const char* position = text;
  EXPECT_EQ(ScanParam(position, nullptr), 5u);
  EXPECT_EQ(position, text + 7);  // at the tab

  char dest[8] = {};
  position = text;
  EXPECT_EQ(ScanParam(position, dest), 5u);
  EXPECT_EQ(std::string(dest, 5), "ab cd");
}

TEST(CommandLine, ExtractParamSkipsEmptyQuotedParametersAndAdvances) {
  const char text[] = " \"\"\"\" x \"";
  const char* position = text;
  EXPECT_EQ(Str(ExtractParam(position)), "x");
  EXPECT_EQ(*position, ' ');
  EXPECT_EQ(Str(ExtractParam(position)), "");  // the lone quote at the end
  EXPECT_EQ(*position, '\0');
}

}  // namespace
