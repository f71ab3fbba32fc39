// Path texts in the single-byte code page of the native build: trailing
// delimiters, root parts and their stripping, with both delimiter kinds.

#include <gtest/gtest.h>

#include <string>

#include "support/PathFunc.h"

namespace {

std::string Str(const Text& text) { return std::string(text.Data(), text.Length()); }

// Every case is written with slashes and run with backslashes as well.
std::string WithBackslashes(std::string text) {
  for (char& c : text)
    if (c == '/') c = '\\';
  return text;
}

struct TextCase {
  const char* input;
  const char* expected;
};

TEST(PathFunc, AppendPathDelimiter) {
  const TextCase cases[] = {
      {"", ""}, {"C:", "C:\\"}, {"C:/dir/", "C:/dir/"}, {"dir", "dir\\"}, {"/", "/"},
      {"C:/dir", "C:/dir\\"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(Str(AppendPathDelimiter(c.input)), c.expected);
    EXPECT_EQ(Str(AppendPathDelimiter(Text(WithBackslashes(c.input).c_str()))),
              WithBackslashes(c.expected));
  }
  // A mixed text: the slash at the end counts, only a backslash is added.
  EXPECT_EQ(Str(AppendPathDelimiter("C:\\dir/")), "C:\\dir/");
}

TEST(PathFunc, RootPartLength) {
  const struct {
    const char* path;
    uint32_t expected;
  } cases[] = {
      {"C:/dir", 3},  {"C:dir", 2},  {"C:", 2},    {"C:/", 3},         {"/dir", 1},
      {"dir", 0},     {"", 0},       {"d", 0},     {"//server/share/dir", 14},
      {"//server/share", 14},        {"//server/", 9}, {"//", 2},      {"//server", 8},
      {"//server//share/x", 15},     {"///x", 4},  {"x:y:", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(RootPartLength(c.path), c.expected);
    EXPECT_EQ(RootPartLength(Text(WithBackslashes(c.path).c_str())), c.expected);
  }
}

TEST(PathFunc, StripTrailingDelimitersKeepsTheRoot) {
  const TextCase cases[] = {
      {"C:/dir//", "C:/dir"}, {"C:/", "C:/"},   {"C://", "C:/"},   {"/", "/"},
      {"dir/", "dir"},        {"//server/share/", "//server/share"},
      {"//server/", "//server/"}, {"//", "//"}, {"", ""},          {"C:dir", "C:dir"},
      {"C:", "C:"},           {"dir/sub///", "dir/sub"},            {"///", "///"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(Str(StripTrailingDelimiters(c.input)), c.expected);
    EXPECT_EQ(Str(StripTrailingDelimiters(Text(WithBackslashes(c.input).c_str()))),
              WithBackslashes(c.expected));
  }
}

}  // namespace
