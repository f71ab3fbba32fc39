// Paths the ANSI code page cannot spell: the exactness check by code page
// (WC_NO_BEST_FIT_CHARS and the default character), and the short form
// that stands in for a name the code page cannot spell.

#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "TestHelpers.h"
#include "support/win32/CmnFunc2.h"

namespace {

struct ExactnessCase {
  const char* Name;
  const wchar_t* Wide;
  UINT CodePage;      // the case runs only under this ANSI code page
  const char* Ansi;   // the exact form; null when there is none
};

// One test over the table, so that the code page 932 run (LC_ALL=ja_JP)
// shows its cases ran as exactly one passed test.
TEST(AnsiPath, ExactFormsByCodePage) {
  static const ExactnessCase Cases[] = {
      {"Ascii1252", L"C:\\Setup\\sp.exe", 1252, "C:\\Setup\\sp.exe"},
      {"Latin1In1252", L"C:\\Donn\u00E9es\\sp.exe", 1252, "C:\\Donn\xE9" "es\\sp.exe"},
      {"CyrillicIn1252", L"C:\\\u0440\u0443\\sp.exe", 1252, nullptr},
      // A best fit would turn A-macron into "A": that is not the file's name.
      {"BestFitIn1252", L"C:\\\u0100\\sp.exe", 1252, nullptr},
      {"Ascii932", L"C:\\Setup\\sp.exe", 932, "C:\\Setup\\sp.exe"},
      {"JapaneseIn932", L"C:\\\u65E5\u672C\\sp.exe", 932, "C:\\\x93\xFA\x96\x7B\\sp.exe"},
      {"ThaiIn932", L"C:\\\u0E44\u0E17\u0E22\\sp.exe", 932, nullptr},
  };
  const UINT codePage = GetACP();
  int ran = 0;
  for (const ExactnessCase& c : Cases) {
    if (c.CodePage != codePage) continue;
    SCOPED_TRACE(c.Name);
    ++ran;
    Text ansi("unchanged");
    const bool exact = ExactAnsiForm(c.Wide, uint32_t(wcslen(c.Wide)), ansi);
    EXPECT_EQ(exact, c.Ansi != nullptr);
    if (c.Ansi) {
      EXPECT_EQ(ansi, Text(c.Ansi));
    }
    // An exact path is its own spellable form, without asking the file system.
    EXPECT_EQ(SpellableAnsiPath(c.Wide, uint32_t(wcslen(c.Wide))), c.Ansi ? Text(c.Ansi) : Text());
  }
  EXPECT_GT(ran, 0) << "no case for code page " << codePage;
}

// A folder the code page cannot spell is reached through its short form,
// which the ANSI calls open.
TEST(AnsiPath, ShortFormStandsInForAnUnspellableFolder) {
  if (GetACP() != 1252) GTEST_SKIP() << "the names below are unspellable under 1252";
  TTestDirectory scratch("ansi-short");
  wchar_t parent[MAX_PATH];
  ASSERT_GT(MultiByteToWideChar(CP_ACP, 0, scratch.Path().CStr(), -1, parent, MAX_PATH), 0);
  std::wstring folder = std::wstring(parent) + L"\\\u0440\u0443-\u0442\u0435\u0441\u0442";
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  const std::wstring file = folder + L"\\sp.exe";
  {
    TUniqueFileHandle handle(CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(handle.Valid());
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(handle.Get(), "MZ", 2, &written, nullptr));
  }
  const Text spelt = SpellableAnsiPath(file.c_str(), uint32_t(file.size()));
  ASSERT_FALSE(spelt.Empty());
  for (uint32_t i = 0; i < spelt.Length(); ++i)
    EXPECT_LT(uint8_t(spelt[i]), 0x80) << "the short form is ASCII here: " << spelt.CStr();
  EXPECT_EQ(ReadWholeFile(spelt), Text("MZ"));
  // The same name with no short form to stand in for it: nothing.
  const std::wstring missing = folder + L"\\\u0444\u0430\u0439\u043B.exe";
  EXPECT_TRUE(SpellableAnsiPath(missing.c_str(), uint32_t(missing.size())).Empty());
  DeleteFileW(file.c_str());
  RemoveDirectoryW(folder.c_str());
}

}  // namespace
