// Path routines on Windows: the double-byte rules under code page 932
// (re-launched under a Japanese locale when needed), full paths and the
// existence tests.

#include "WinTest.h"
#include "support/CmnFunc2.h"
#include "support/PathFunc.h"
#include "support/Win32.h"

Text MakeTestDirectory(const char* name);
void RemoveTree(const Text& directory);

namespace {

// In Shift JIS 0x95 0x5C is one character whose trail byte equals '\'.
const char Hyou[] = "\x95\x5C";

void CheckDoubleBytePaths() {
  const Text hyou(Hyou);
  CHECK_EQ(CharByteCount(hyou, 0), 2u);
  CHECK_EQ(CharByteCount(Text("\x95"), 0), 1u);  // a lead byte with nothing after it
  CHECK_EQ(FindLastChar(Text("a") + hyou), 1);
  CHECK_EQ(AppendPathDelimiter(Text("C:\\") + hyou), Text("C:\\") + hyou + Text("\\"));
  CHECK_EQ(StripTrailingDelimiters(Text("C:\\dir\\") + hyou), Text("C:\\dir\\") + hyou);
  CHECK_EQ(StripTrailingDelimiters(Text("C:\\") + hyou + Text("\\\\")), Text("C:\\") + hyou);
  CHECK_EQ(StripTrailingDelimiters(Text("\\\\") + hyou + Text("\\")), Text("\\\\") + hyou + Text("\\"));
  CHECK_EQ(RootPartLength(Text("\\\\") + hyou + Text("\\share\\x")), 10u);
  CHECK_EQ(RootPartLength(Text("\\\\s\\") + hyou + Text("\\x")), 6u);
  CHECK_EQ(RootPartLength(hyou + Text(":\\x")), 4u);
  CHECK_EQ(AddFinalPeriod(Text("x") + hyou), Text("x") + hyou + Text("."));
}

}  // namespace

// Wine takes the ANSI code page from LC_ALL at process start; a child does
// not pick up an LC_ALL changed with SetEnvironmentVariableA, so this case
// runs only in a process started under LC_ALL=ja_JP.UTF-8.
WIN_TEST(PathFuncTest, DoubleByteTrailBytesAreNeverDelimiters) {
  if (GetACP() != 932) {
    printf("  skipped: needs code page 932 (run with LC_ALL=ja_JP.UTF-8)\n");
    return;
  }
  CheckDoubleBytePaths();
}

WIN_TEST(PathFuncTest, ExpandToFullPathUsesTheCurrentDirectory) {
  char current[MAX_PATH];
  const DWORD length = GetCurrentDirectoryA(sizeof current, current);
  const Text base = AppendPathDelimiter(Text(current, length));
  CHECK_EQ(ExpandToFullPath("sub\\x.txt"), base + Text("sub\\x.txt"));
  CHECK_EQ(ExpandToFullPath("C:\\a\\..\\b"), Text("C:\\b"));
  CHECK_EQ(ExpandToFullPath(Text()), Text());  // the call fails: input unchanged
  // A full path of 4096 bytes or more: the input comes back unchanged.
  Text huge("C:\\");
  for (int i = 0; i < 5000; ++i) huge.Append('a');
  CHECK_EQ(ExpandToFullPath(huge), huge);
}

WIN_TEST(PathFuncTest, ExistenceTestsIgnoreTrailingDelimitersButKeepRoots) {
  const Text directory = MakeTestDirectory("PathFunc");
  const Text file = directory + Text("\\f.txt");
  CloseHandle(CreateFileA(file.CStr(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));

  CHECK(IsExistingDirectory(directory));
  CHECK(IsExistingDirectory(directory + Text("\\")));
  CHECK(IsExistingDirectory(directory + Text("//")));
  CHECK(PathExists(directory));
  CHECK(PathExists(file));
  CHECK(!IsExistingDirectory(file));
  CHECK(IsExistingDirectory("C:\\"));
  CHECK(!PathExists(directory + Text("\\missing")));
  CHECK_EQ(QueryAttributes(directory + Text("\\missing")), DWORD(INVALID_FILE_ATTRIBUTES));
  CHECK(!IsExistingDirectory(Text()));
  RemoveTree(directory);
  CHECK(!PathExists(directory));
}
