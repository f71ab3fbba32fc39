// Path routines on Windows: trailing delimiters and root parts with both
// delimiter kinds, the double-byte rules under code page 932 (run by CTest
// under a Japanese locale), full paths and the existence tests.

#include <string>

#include "TestHelpers.h"
#include "support/win32/CmnFunc2.h"
#include "support/win32/PathFunc.h"
#include "support/Win32.h"

namespace {

// In Shift JIS 0x95 0x5C is one character whose trail byte equals '\'.
const Text Hyou("\x95\x5C");

}  // namespace

// Wine takes the ANSI code page from LC_ALL at process start; a child does
// not pick up an LC_ALL changed with SetEnvironmentVariableA, so this case
// runs only in a process started under LC_ALL=ja_JP.UTF-8. Started so but
// without code page 932 (the Linux locale is missing), it fails.
TEST(PathFuncTest, DoubleByteTrailBytesAreNeverDelimiters) {
  if (GetACP() != 932) {
    const Text locale = ReadEnvironmentVariable("LC_ALL");
    ASSERT_NE(locale.Left(5), Text("ja_JP"))
        << "LC_ALL=" << locale.CStr() << " gave code page " << GetACP()
        << ": generate the locale (localedef -i ja_JP -f UTF-8 ja_JP.UTF-8)";
    GTEST_SKIP() << "needs code page 932 (run with LC_ALL=ja_JP.UTF-8)";
  }
  EXPECT_EQ(CharByteCount(Hyou, 0), 2u);
  EXPECT_EQ(CharByteCount(Text("\x95"), 0), 1u);  // a lead byte with nothing after it
  EXPECT_EQ(FindLastChar(Text("a") + Hyou), 1);
  EXPECT_EQ(AddFinalPeriod(Text("x") + Hyou), Text("x") + Hyou + Text("."));

  EXPECT_EQ(AppendPathDelimiter(Text("C:\\") + Hyou), Text("C:\\") + Hyou + Text("\\"));

  const struct {
    Text Path;
    Text Expected;
  } stripped[] = {
      {Text("C:\\dir\\") + Hyou, Text("C:\\dir\\") + Hyou},
      {Text("C:\\") + Hyou + Text("\\\\"), Text("C:\\") + Hyou},
      {Text("\\\\") + Hyou + Text("\\"), Text("\\\\") + Hyou + Text("\\")},
  };
  for (const auto& c : stripped)
    EXPECT_EQ(StripTrailingDelimiters(c.Path), c.Expected) << testing::PrintToString(c.Path);

  const struct {
    Text Path;
    uint32_t Expected;
  } roots[] = {
      {Text("\\\\") + Hyou + Text("\\share\\x"), 10},
      {Text("\\\\s\\") + Hyou + Text("\\x"), 6},
      {Hyou + Text(":\\x"), 4},
  };
  for (const auto& c : roots)
    EXPECT_EQ(RootPartLength(c.Path), c.Expected) << testing::PrintToString(c.Path);
}

TEST(PathFuncTest, ExpandToFullPathUsesTheCurrentDirectory) {
  char current[MAX_PATH];
  const DWORD length = GetCurrentDirectoryA(sizeof current, current);
  const Text base = AppendPathDelimiter(Text(current, length));
  EXPECT_EQ(ExpandToFullPath("sub\\x.txt"), base + Text("sub\\x.txt"));
  EXPECT_EQ(ExpandToFullPath("C:\\a\\..\\b"), Text("C:\\b"));
  EXPECT_EQ(ExpandToFullPath(Text()), Text());  // the call fails: input unchanged
  // A full path of 4096 bytes or more: the input comes back unchanged.
  Text huge("C:\\");
  for (int i = 0; i < 5000; ++i) huge.Append('a');
  EXPECT_EQ(ExpandToFullPath(huge), huge);
}

TEST(PathFuncTest, ExistenceTestsIgnoreTrailingDelimitersButKeepRoots) {
  TTestDirectory directory("PathFunc");
  const Text& path = directory.Path();
  const Text file = directory.Path("f.txt");
  CreateEmptyFile(file);

  const struct {
    Text Path;
    bool Exists;
    bool IsDirectory;
  } cases[] = {
      {path, true, true},
      {path + Text("\\"), true, true},
      {path + Text("//"), true, true},
      {file, true, false},
      {Text("C:\\"), true, true},
      {directory.Path("missing"), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Path));
    EXPECT_EQ(PathExists(c.Path), c.Exists);
    EXPECT_EQ(IsExistingDirectory(c.Path), c.IsDirectory);
  }
  EXPECT_EQ(QueryAttributes(directory.Path("missing")), DWORD(INVALID_FILE_ATTRIBUTES));
  EXPECT_FALSE(IsExistingDirectory(Text()));

  const Text removed = path;
  directory.Remove();
  EXPECT_FALSE(PathExists(removed));
}

// Single-byte cases, in the code page of the test run.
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

TEST(PathFuncTest, AppendPathDelimiter) {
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

TEST(PathFuncTest, RootPartLength) {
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

TEST(PathFuncTest, StripTrailingDelimitersKeepsTheRoot) {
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
