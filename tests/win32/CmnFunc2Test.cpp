// CmnFunc2 on Windows: system error texts, the process's own command line,
// environment values, the temporary directory and registry strings.

#include "WinTest.h"
#include "support/CmnFunc2.h"
#include "support/PathFunc.h"
#include "support/Win32.h"

Text MakeTestDirectory(const char* name);
void RemoveTree(const Text& directory);
Text TestExecutablePath();
DWORD RunTestChild(const Text& program, const Text& commandLine);
Text ReadWholeFile(const Text& path);

namespace {

struct TEnvironmentOverride {
  const char* Name;
  Text Saved;
  bool WasSet;
  TEnvironmentOverride(const char* name, const char* value)
      : Name(name), Saved(ReadEnvironmentVariable(name)),
        WasSet(GetEnvironmentVariableA(name, nullptr, 0) != 0) {
    SetEnvironmentVariableA(name, value);
  }
  ~TEnvironmentOverride() { SetEnvironmentVariableA(Name, WasSet ? Saved.CStr() : nullptr); }
};

Text Repeated(char c, uint32_t count) {
  Text text;
  for (uint32_t i = 0; i < count; ++i) text.Append(c);
  return text;
}

}  // namespace

WIN_TEST(CmnFunc2Test, SystemErrorTextIsTheSystemsTextTrimmed) {
  for (DWORD code = 0; code < 1400; ++code) {
    char raw[1024];
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, code, 0, raw, sizeof raw, nullptr);
    const Text text = SystemErrorText(code);
    if (length == 0) {
      CHECK_EQ(text, Text());
      continue;
    }
    CHECK(text.Length() <= length);
    CHECK_EQ(Text(raw, text.Length()), text);
    for (uint32_t i = text.Length(); i < length; ++i)
      CHECK(uint8_t(raw[i]) <= 0x20 || raw[i] == '.');
    if (!text.Empty()) {
      const char last = text[text.Length() - 1];
      CHECK(uint8_t(last) > 0x20 && last != '.');
    }
  }
  CHECK_EQ(SystemErrorText(2), Text("File not found"));
  CHECK_EQ(SystemErrorText(0xE0000001u), Text());
}

WIN_TEST(CmnFunc2Test, OwnPathAndParametersOfAChild) {
  const Text directory = MakeTestDirectory("CmnFunc2Cmd");
  const Text out = directory + Text("\\cmd.txt");
  // The command line names the program without its path or extension.
  const Text tail = Text("--job command-line \"") + out + Text("\" \"a b\"\tc  ");
  CHECK_EQ(RunTestChild(Text(), Text("win32-tests ") + tail), 0u);
  const Text report = ReadWholeFile(out);
  const Text expected = TestExecutablePath() + Text("\n") + tail + Text("\n--job\ncommand-line\n") +
                        out + Text("\na b\nc\n");
  CHECK_EQ(report, expected);
  RemoveTree(directory);
}

WIN_TEST(CmnFunc2Test, ReadEnvironmentVariableOfEveryLength) {
  const uint32_t lengths[] = {1, 254, 255, 256, 1000, 32000};
  for (uint32_t length : lengths) {
    const Text value = Repeated('v', length);
    TEnvironmentOverride variable("KESH_TEST_VALUE", value.CStr());
    CHECK_EQ(ReadEnvironmentVariable("KESH_TEST_VALUE"), value);
  }
  TEnvironmentOverride missing("KESH_TEST_VALUE", nullptr);
  CHECK_EQ(ReadEnvironmentVariable("KESH_TEST_VALUE"), Text());
}

WIN_TEST(CmnFunc2Test, FindTempDirectoryTakesTheFirstExistingCandidate) {
  const Text directory = MakeTestDirectory("CmnFunc2Temp");
  const Text tmpDir = directory + Text("\\tmp"), tempDir = directory + Text("\\temp"),
             profile = directory + Text("\\profile"), file = directory + Text("\\file");
  CreateDirectoryA(tmpDir.CStr(), nullptr);
  CreateDirectoryA(tempDir.CStr(), nullptr);
  CreateDirectoryA(profile.CStr(), nullptr);
  CloseHandle(CreateFileA(file.CStr(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  const Text missing = directory + Text("\\missing");
  {
    TEnvironmentOverride tmp("TMP", tmpDir.CStr()), temp("TEMP", tempDir.CStr());
    CHECK_EQ(FindTempDirectory(), tmpDir + Text("\\"));
  }
  {
    TEnvironmentOverride tmp("TMP", nullptr), temp("TEMP", tempDir.CStr());
    CHECK_EQ(FindTempDirectory(), tempDir + Text("\\"));
  }
  {
    TEnvironmentOverride tmp("TMP", file.CStr()), temp("TEMP", (tempDir + Text("\\")).CStr());
    CHECK_EQ(FindTempDirectory(), tempDir + Text("\\"));
  }
  {
    TEnvironmentOverride tmp("TMP", missing.CStr()), temp("TEMP", missing.CStr()),
        user("USERPROFILE", profile.CStr());
    CHECK_EQ(PlatformId(), DWORD(VER_PLATFORM_WIN32_NT));
    CHECK_EQ(FindTempDirectory(), profile + Text("\\"));
  }
  {
    TEnvironmentOverride tmp("TMP", ""), temp("TEMP", nullptr), user("USERPROFILE", file.CStr());
    CHECK_EQ(FindTempDirectory(), AppendPathDelimiter(QueryWindowsDirectory()));
  }
  {
    // A relative value is tested and expanded against the current directory.
    char current[MAX_PATH];
    GetCurrentDirectoryA(sizeof current, current);
    SetCurrentDirectoryA(directory.CStr());
    TEnvironmentOverride tmp("TMP", "tmp");
    const Text found = FindTempDirectory();
    SetCurrentDirectoryA(current);
    CHECK_EQ(found, tmpDir + Text("\\"));
  }
  RemoveTree(directory);
}

// Wine reports the Windows 95 family to an executable of a given name when
// HKCU\Software\Wine\AppDefaults\NAME.exe says so: a copy of this program
// under a name of its own runs the lookup there.
WIN_TEST(CmnFunc2Test, FindTempDirectoryIgnoresUserProfileOnWindows95) {
  const Text directory = MakeTestDirectory("CmnFunc2W95");
  const char copyName[] = "kesh-test-win95.exe";
  const Text copy = directory + Text("\\") + Text(copyName);
  CHECK(CopyFileA(TestExecutablePath().CStr(), copy.CStr(), FALSE));
  const Text out = directory + Text("\\found.txt");
  const Text profile = directory + Text("\\profile");
  CreateDirectoryA(profile.CStr(), nullptr);

  HKEY existing = nullptr;
  const bool hadDefaults = RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Wine\\AppDefaults", 0,
                                         KEY_READ, &existing) == ERROR_SUCCESS;
  if (hadDefaults) RegCloseKey(existing);
  HKEY defaults = nullptr;
  DWORD disposition = 0;
  const Text keyPath = Text("Software\\Wine\\AppDefaults\\") + Text(copyName);
  CHECK_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, keyPath.CStr(), 0, nullptr, 0, KEY_SET_VALUE,
                           nullptr, &defaults, &disposition),
           LONG(ERROR_SUCCESS));
  RegSetValueExA(defaults, "Version", 0, REG_SZ, reinterpret_cast<const BYTE*>("win95"), 6);
  RegCloseKey(defaults);
  DWORD code;
  {
    TEnvironmentOverride tmp("TMP", nullptr), temp("TEMP", nullptr),
        user("USERPROFILE", profile.CStr());
    code = RunTestChild(copy, Text(copyName) + Text(" --job find-temp \"") + out + Text("\""));
  }
  RegDeleteKeyA(HKEY_CURRENT_USER, keyPath.CStr());
  if (!hadDefaults) RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\Wine\\AppDefaults");
  CHECK_EQ(code, 0u);
  CHECK_EQ(ReadWholeFile(out), Text("1|") + AppendPathDelimiter(QueryWindowsDirectory()));
  RemoveTree(directory);
}

WIN_TEST(CmnFunc2Test, ReadRegistryStringAcceptsOnlyTextValues) {
  const Text keyPath = Text("Software\\KeshSetupTest-") + Text::FromUnsigned(GetCurrentProcessId());
  HKEY key = nullptr;
  CHECK_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, keyPath.CStr(), 0, nullptr, 0, KEY_ALL_ACCESS,
                           nullptr, &key, nullptr),
           LONG(ERROR_SUCCESS));
  TUniqueRegistryKey owner(key);
  auto set = [&](const char* name, DWORD type, const char* data, DWORD size) {
    RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(data), size);
  };
  set("two zeros", REG_SZ, "abc\0\0", 5);
  set("expand", REG_EXPAND_SZ, "%PATH%\\x", 9);
  set("dword", REG_DWORD, "\x01\x00\x00\x00", 4);
  set("empty", REG_SZ, "", 0);
  set("inner zero", REG_SZ, "a\0b\0", 4);
  set("", REG_SZ, "default", 8);

  Text value("untouched");
  CHECK(ReadRegistryString(key, "two zeros", value));
  CHECK_EQ(value, Text("abc"));
  CHECK(ReadRegistryString(key, "expand", value));
  CHECK_EQ(value, Text("%PATH%\\x"));
  CHECK(ReadRegistryString(key, "inner zero", value));
  CHECK_EQ(value, Text("a\0b", 3));
  CHECK(ReadRegistryString(key, "", value));
  CHECK_EQ(value, Text("default"));
  CHECK(ReadRegistryString(key, "empty", value));
  CHECK_EQ(value, Text());

  value = Text("untouched");
  CHECK(!ReadRegistryString(key, "dword", value));
  CHECK(!ReadRegistryString(key, "missing", value));
  CHECK_EQ(value, Text("untouched"));

  HKEY opened = nullptr;
  CHECK_EQ(OpenRegistryKey(RegistryViewDefault, HKEY_CURRENT_USER, keyPath, 0, KEY_QUERY_VALUE,
                           &opened),
           LONG(ERROR_SUCCESS));
  TUniqueRegistryKey openedOwner(opened);
  CHECK(ReadRegistryString(opened, "two zeros", value));
  CHECK_EQ(value, Text("abc"));
  HKEY none = nullptr;
  CHECK_EQ(OpenRegistryKey(RegistryViewDefault, HKEY_CURRENT_USER, keyPath + Text("\\missing"), 0,
                           KEY_QUERY_VALUE, &none),
           LONG(ERROR_FILE_NOT_FOUND));

  openedOwner.Reset();
  owner.Reset();
  CHECK_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, keyPath.CStr()), LONG(ERROR_SUCCESS));
}

WIN_TEST(CmnFunc2Test, DetectUILanguageUsesTheSystemCallWhereItExists) {
  using TGetUILanguage = LANGID(WINAPI*)();
  const auto function = reinterpret_cast<TGetUILanguage>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetUserDefaultUILanguage")));
  CHECK(function != nullptr);
  if (function) CHECK_EQ(DetectUILanguage(), function());
}
