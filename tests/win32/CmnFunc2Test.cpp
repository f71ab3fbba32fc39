// CmnFunc2 on Windows: system error texts and the reports made of them,
// the final-period rule, the process's own command line, environment
// values, the temporary directory and registry strings.

#include <string>

#include "TestHelpers.h"
#include "support/win32/CmnFunc2.h"
#include "support/win32/PathFunc.h"
#include "support/Win32.h"

namespace {

// Carries the length over, so zero bytes inside or at the end still count in comparisons.
std::string Str(const Text& text) { return std::string(text.Data(), text.Length()); }

Text Repeated(char c, uint32_t count) {
  Text text;
  for (uint32_t i = 0; i < count; ++i) text.Append(c);
  return text;
}

}  // namespace

TEST(CmnFunc2Test, SystemErrorTextIsTheSystemsTextTrimmed) {
  for (DWORD code = 0; code < 1400; ++code) {
    SCOPED_TRACE(code);
    char raw[1024];
    // IGNORE_INSERTS leaves marks such as %1 in the text; without it the call would look for
    // arguments, and none are passed. The length returned leaves out the terminator and is 0 where
    // the system has no text for the code.
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, code, 0, raw, sizeof raw, nullptr);
    const Text text = SystemErrorText(code);
    if (length == 0) {
      EXPECT_EQ(text, Text());
      continue;
    }
    // Fatal, since the next line reads that many bytes from raw.
    ASSERT_LE(text.Length(), length);
    EXPECT_EQ(Text(raw, text.Length()), text);
    // Together with the check of the last byte, this pins the trimming from both sides: nothing
    // but spaces, control bytes and periods is removed, and none of these is left at the end. A
    // raw text of "File not found." with a line break of two bytes would lose three bytes. The
    // casts matter where char is signed: 0xE9 would be negative and pass for a control byte.
    for (uint32_t i = text.Length(); i < length; ++i)
      EXPECT_TRUE(uint8_t(raw[i]) <= 0x20 || raw[i] == '.') << "stripped byte " << i;
    if (!text.Empty()) {
      const char last = text[text.Length() - 1];
      EXPECT_TRUE(uint8_t(last) > 0x20 && last != '.') << "last byte " << int(uint8_t(last));
    }
  }
  // The wording comes from the system, so this holds only where its message for code 2 reads this
  // way.
  EXPECT_EQ(SystemErrorText(2), Text("File not found"));
  // Bit 29 marks codes defined by applications, for which the system has no message.
  EXPECT_EQ(SystemErrorText(0xE0000001u), Text());
}

TEST(CmnFunc2Test, AddFinalPeriodByTheLastByte) {
  // The cases follow one rule: a period is added when the last byte, taken as unsigned, is above
  // the period's own 0x2E. The slash, 0x2F, is the first to get one; the minus, 0x2D, does not,
  // nor does the period itself. 0xE9 gets one, which a signed comparison would deny it.
  const struct {
    const char* text;
    bool getsPeriod;
  } cases[] = {
      {"File not found", true}, {"Error 5", true},  {"Done.", false},  {"Stop!", false},
      {"(see log)", false},     {"trailing ", false}, {"Why?", true},   {"C:\\", true},
      {"a/", true},             {"x:", true},     {"x;", true},     {"say \"", false},
      {"a,", false},            {"a-", false},    {"tab\t", false}, {"\xE9", true},
      {"~", true},              {"#", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Str(AddFinalPeriod(c.text)), std::string(c.text) + (c.getsPeriod ? "." : ""));
  }
  EXPECT_EQ(Str(AddFinalPeriod("")), "");
  // A zero byte at the end is a byte below the period as well.
  EXPECT_EQ(Str(AddFinalPeriod(Text("a\0", 2))), std::string("a\0", 2));
}


TEST(CmnFunc2Test, FormatErrorReportFillsTheGivenTemplate) {
  // The code is printed as unsigned decimal; as a signed number it would read -536870911. With no
  // system text for it, %3 becomes empty.
  EXPECT_EQ(FormatErrorReport("%1|%2|%3", "Step failed", 0xE0000001u),
            Text("Step failed|3758096385|"));
  EXPECT_EQ(FormatErrorReport("[%3] %1 (%2)", "Open", ERROR_FILE_NOT_FOUND),
            Text("[File not found] Open (2)"));
  EXPECT_EQ(FormatErrorReport("", "Open", ERROR_FILE_NOT_FOUND), Text());
}

TEST(CmnFunc2Test, OwnPathAndParametersOfAChild) {
  TTestDirectory directory("CmnFunc2Cmd");
  const Text out = directory.Path("cmd.txt");
  // The command line names the program without its path or extension.
  const Text tail = Text("--job command-line \"") + out + Text("\" \"a b\"\tc  ");
  ASSERT_EQ(RunTestChild(Text(), Text("win32-tests ") + tail), 0u);
  // The tail is expected byte for byte, with its quotes, tab and trailing spaces. The parameters
  // follow one to a line: the quotes are gone, the tab separates like a space, "a b" stays whole,
  // and the trailing spaces add no empty parameter.
  const Text expected = TestExecutablePath() + Text("\n") + tail + Text("\n--job\ncommand-line\n") +
                        out + Text("\na b\nc\n");
  EXPECT_EQ(ReadWholeFile(out), expected);
}

TEST(CmnFunc2Test, ReadEnvironmentVariableOfEveryLength) {
  // 254, 255 and 256 lie around the point where a value and its terminator just fill 256 bytes;
  // 32000 is close to the 32767 characters Windows allows.
  for (uint32_t length : {1u, 254u, 255u, 256u, 1000u, 32000u}) {
    SCOPED_TRACE(length);
    const Text value = Repeated('v', length);
    TEnvironmentOverride variable("KESH_TEST_VALUE", value.CStr());
    EXPECT_EQ(ReadEnvironmentVariable("KESH_TEST_VALUE"), value);
  }
  TEnvironmentOverride missing("KESH_TEST_VALUE", nullptr);
  EXPECT_EQ(ReadEnvironmentVariable("KESH_TEST_VALUE"), Text());
}

TEST(CmnFunc2Test, FindTempDirectoryTakesTheFirstExistingCandidate) {
  TTestDirectory directory("CmnFunc2Temp");
  CreateDirectoryA(directory.Path("tmp").CStr(), nullptr);
  CreateDirectoryA(directory.Path("temp").CStr(), nullptr);
  CreateDirectoryA(directory.Path("profile").CStr(), nullptr);
  CreateEmptyFile(directory.Path("file"));
  ASSERT_EQ(PlatformId(), DWORD(VER_PLATFORM_WIN32_NT));  // USERPROFILE counts

  // Each value names an entry of the test directory ("missing" is none);
  // null removes the variable, "" sets it empty. A null result is the
  // Windows directory.
  const struct {
    const char* Tmp;
    const char* Temp;
    const char* UserProfile;
    const char* Expected;
  } cases[] = {
      {"tmp", "temp", "profile", "tmp"},
      {nullptr, "temp", "profile", "temp"},
      {"file", "temp\\", "profile", "temp"},
      {"missing", "missing", "profile", "profile"},
      {"", nullptr, "file", nullptr},
  };
  // Null and "" both become an empty Text here; the overrides below tell them apart again by
  // testing the name itself.
  const auto value = [&](const char* name) {
    return name && *name ? directory.Path(name) : Text();
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "TMP=" << (c.Tmp ? c.Tmp : "(none)")
                                    << " TEMP=" << (c.Temp ? c.Temp : "(none)")
                                    << " USERPROFILE=" << c.UserProfile);
    // Named locals, so that the strings CStr() points into outlive the calls that take them.
    const Text tmp = value(c.Tmp), temp = value(c.Temp), profile = value(c.UserProfile);
    TEnvironmentOverride tmpOverride("TMP", c.Tmp ? tmp.CStr() : nullptr),
        tempOverride("TEMP", c.Temp ? temp.CStr() : nullptr),
        profileOverride("USERPROFILE", profile.CStr());
    const Text expected = c.Expected ? directory.Path(c.Expected) : QueryWindowsDirectory();
    // The case with "temp\" expects the same result as "temp": a delimiter already there is not
    // doubled. A name that belongs to a file is passed over like a missing one.
    EXPECT_EQ(FindTempDirectory(), AppendPathDelimiter(expected));
  }

  // A relative value is tested and expanded against the current directory.
  char current[MAX_PATH];
  GetCurrentDirectoryA(sizeof current, current);
  SetCurrentDirectoryA(directory.Path().CStr());
  TEnvironmentOverride tmp("TMP", "tmp");
  const Text found = FindTempDirectory();
  // The current directory belongs to the whole process, so it is restored before the check.
  // Windows also refuses to remove a directory that is some process's current one.
  SetCurrentDirectoryA(current);
  EXPECT_EQ(found, directory.Path("tmp") + Text("\\"));
}

// Wine reports the Windows 95 family to an executable of a given name when
// HKCU\Software\Wine\AppDefaults\NAME.exe says so: a copy of this program
// under a name of its own runs the lookup there.
TEST(CmnFunc2Test, FindTempDirectoryIgnoresUserProfileOnWindows95) {
  TTestDirectory directory("CmnFunc2W95");
  const Text out = directory.Path("found.txt");
  // The folder really exists, so only the platform can be the reason for passing it over.
  const Text profile = directory.Path("profile");
  CreateDirectoryA(profile.CStr(), nullptr);
  DWORD code;
  {
    TEnvironmentOverride tmp("TMP", nullptr), temp("TEMP", nullptr),
        user("USERPROFILE", profile.CStr());
    code = RunTestChildAsWindows95(directory, "kesh-test-win95.exe",
                                   Text("--job find-temp \"") + out + Text("\""));
  }
  ASSERT_EQ(code, 0u);
  // The 1 is VER_PLATFORM_WIN32_WINDOWS, which shows that the child did run as Windows 95.
  EXPECT_EQ(ReadWholeFile(out), Text("1|") + AppendPathDelimiter(QueryWindowsDirectory()));
}

TEST(CmnFunc2Test, ReadRegistryStringAcceptsOnlyTextValues) {
  // The process id keeps two runs at the same time from sharing a key.
  const Text keyPath = Text("Software\\KeshSetupTest-") + Text::FromUnsigned(GetCurrentProcessId());
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, keyPath.CStr(), 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            LONG(ERROR_SUCCESS));
  TUniqueRegistryKey owner(key);
  // The lengths are explicit, so the zeros are stored just as given: "expand" is 8 characters and
  // a terminator, "two zeros" has one zero more than it needs. The empty name is the key's default
  // value.
  const struct {
    const char* Name;
    DWORD Type;
    Text Data;
  } values[] = {
      {"two zeros", REG_SZ, Text("abc\0\0", 5)},
      {"expand", REG_EXPAND_SZ, Text("%PATH%\\x", 9)},
      {"dword", REG_DWORD, Text("\x01\x00\x00\x00", 4)},
      {"empty", REG_SZ, Text()},
      {"inner zero", REG_SZ, Text("a\0b\0", 4)},
      {"", REG_SZ, Text("default", 8)},
  };
  for (const auto& v : values)
    EXPECT_EQ(RegSetValueExA(key, v.Name, 0, v.Type, reinterpret_cast<const BYTE*>(v.Data.Data()),
                             v.Data.Length()),
              LONG(ERROR_SUCCESS))
        << v.Name;

  // Text values lose their trailing zeros only.
  const struct {
    const char* Name;
    Text Expected;
  } texts[] = {
      {"two zeros", Text("abc")}, {"expand", Text("%PATH%\\x")}, {"inner zero", Text("a\0b", 3)},
      {"", Text("default")},      {"empty", Text()},
  };
  for (const auto& t : texts) {
    SCOPED_TRACE(t.Name);
    // The preset text shows that an empty value is really assigned, and further down that a
    // refused one leaves the caller's text alone.
    Text value("untouched");
    EXPECT_TRUE(ReadRegistryString(key, t.Name, value));
    EXPECT_EQ(value, t.Expected);
  }
  for (const char* refused : {"dword", "missing"}) {
    SCOPED_TRACE(refused);
    Text value("untouched");
    EXPECT_FALSE(ReadRegistryString(key, refused, value));
    EXPECT_EQ(value, Text("untouched"));
  }

  HKEY opened = nullptr;
  EXPECT_EQ(OpenRegistryKey(HKEY_CURRENT_USER, keyPath, 0, KEY_QUERY_VALUE, &opened),
            LONG(ERROR_SUCCESS));
  TUniqueRegistryKey openedOwner(opened);
  Text value;
  EXPECT_TRUE(ReadRegistryString(opened, "two zeros", value));
  EXPECT_EQ(value, Text("abc"));
  HKEY none = nullptr;
  EXPECT_EQ(OpenRegistryKey(HKEY_CURRENT_USER, keyPath + Text("\\missing"), 0,
                            KEY_QUERY_VALUE, &none),
            LONG(ERROR_FILE_NOT_FOUND));

  // Both handles are closed first, because a deleted key stays until its last handle is closed.
  // The key has only values and no subkeys, which RegDeleteKeyA would refuse to delete.
  openedOwner.Reset();
  owner.Reset();
  EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, keyPath.CStr()), LONG(ERROR_SUCCESS));
}

TEST(CmnFunc2Test, DetectUILanguageUsesTheSystemCallWhereItExists) {
  using TGetUILanguage = LANGID(WINAPI*)();
  // Looked up at run time, as the oldest Windows versions do not export it. The detour through
  // void* avoids a compiler warning about casting between unlike function types.
  const auto function = reinterpret_cast<TGetUILanguage>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetUserDefaultUILanguage")));
  ASSERT_NE(function, nullptr);
  EXPECT_EQ(DetectUILanguage(), function());
}
