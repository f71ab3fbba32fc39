// The driver's own logic under Wine: option scanning, the language choice,
// activation, error texts, the setup program's parameters, the loader
// window's answers and the image touch.

#include <string.h>

#include <initializer_list>

#include "WinTest.h"
#include "data/Crc32.h"
#include "loader/SetupLdr.h"
#include "messages/Msgs.h"

namespace {

void ResetOptions() {
  SkipStartupPrompt = false;
  RequestedLanguage = Text();
}

TSetupLanguageEntry MakeEntry(const char* name, uint32_t languageId, uint32_t codePage) {
  TSetupLanguageEntry entry;
  entry.Strings[0] = name;
  WriteLE32(entry.Fixed + 0, languageId);
  WriteLE32(entry.Fixed + 4, codePage);
  return entry;
}

// A valid messages data block whose text N is `prefix` followed by N.
Text MakeMessagesData(const char* prefix) {
  Text texts;
  for (uint32_t id = 0; id < MessageCount; ++id) {
    texts.Append(prefix).Append(Text::FromUnsigned(id)).Append('\0');
  }
  Text block;
  block.Resize(80);
  uint8_t* header = reinterpret_cast<uint8_t*>(block.MutableData());
  memcpy(header, "Kesh Setup Messages (5.1.0)", 27);
  const uint32_t total = 80 + texts.Length();
  WriteLE32(header + 64, MessageCount);
  WriteLE32(header + 68, total);
  WriteLE32(header + 72, ~total);
  WriteLE32(header + 76, ComputeCrc32(texts.Data(), int32_t(texts.Length())));
  return block.Append(texts);
}

struct TEntriesFixture {
  explicit TEntriesFixture(int32_t count) {
    LanguageEntries = new TSetupLanguageEntry[count];
    LanguageEntryCount = count;
    ActiveLanguage = -1;
  }
  ~TEntriesFixture() {
    delete[] LanguageEntries;
    LanguageEntries = nullptr;
    LanguageEntryCount = 0;
    ActiveLanguage = -1;
    ClearMessages();
  }
};

}  // namespace

WIN_TEST(SetupLdrTest, OptionsFollowTheLastParameterAndIgnoreAsciiCase) {
  struct Case {
    const char* CommandLine;
    bool Skip;
    const char* Language;
  } cases[] = {
      {"setup.exe", false, ""},
      {"setup.exe /SP-", true, ""},
      {"setup.exe /sp-", true, ""},
      {"setup.exe /SP-x", false, ""},
      {"setup.exe /SP", false, ""},
      {"setup.exe \"/SP-\"", true, ""},
      {"setup.exe /LANG=german", false, "german"},
      {"setup.exe /lang=German /sp-", true, "German"},
      {"setup.exe /Lang=de /Lang=fr", false, "fr"},
      {"setup.exe /Lang=de /Lang=", false, ""},
      {"setup.exe /Lang", false, ""},
      {"setup.exe \"/Lang=Deutsch (Schweiz)\"", false, "Deutsch (Schweiz)"},
      {"setup.exe /Lang=\xC4\xE4", false, "\xC4\xE4"},
  };
  for (const Case& c : cases) {
    ResetOptions();
    ScanCommandLineOf(c.CommandLine);
    CHECK_EQ(SkipStartupPrompt, c.Skip);
    CHECK_EQ(RequestedLanguage, Text(c.Language));
  }
  ResetOptions();
}

WIN_TEST(SetupLdrTest, NamesCompareFoldingOnlyAsciiLetters) {
  struct Case {
    const char* Left;
    const char* Right;
    bool Equal;
  } cases[] = {
      {"German", "GERMAN", true}, {"german", "German", true}, {"Germa", "German", false},
      {"", "", true},             {"\xE4", "\xC4", false},    {"a1_", "A1_", true},
      {"[", "{", false},          {"@", "`", false},
  };
  for (const Case& c : cases)
    CHECK_EQ(TextsEqualIgnoringAsciiCase(c.Left, uint32_t(strlen(c.Left)), c.Right,
                                         uint32_t(strlen(c.Right))),
             c.Equal);
}

WIN_TEST(SetupLdrTest, LanguageChoice) {
  const TSetupLanguageEntry mixed[] = {
      MakeEntry("English", 0x0409, 0), MakeEntry("German", 0x0407, 1252),
      MakeEntry("Swiss", 0x0807, 0), MakeEntry("Japanese", 0x0411, 932),
      MakeEntry("Wide", 0x10411, 0)};
  const TSetupLanguageEntry englishGerman[] = {MakeEntry("English", 0x0409, 0),
                                               MakeEntry("German", 0x0407, 0)};
  const TSetupLanguageEntry onlyFarEast[] = {MakeEntry("Russian", 0x0419, 1251),
                                             MakeEntry("Japanese", 0x0411, 932)};
  struct Case {
    const char* Name;
    const TSetupLanguageEntry* Entries;
    int32_t Count;
    const char* Requested;
    uint16_t LanguageId;
    uint32_t CodePage;
    int32_t Expected;
  } cases[] = {
      {"exact pass", mixed, 5, "", 0x0807, 1252, 2},
      {"primary pass", englishGerman, 2, "", 0x0807, 1252, 1},
      {"requested name wins over detection", mixed, 5, "swiss", 0x0409, 1252, 2},
      {"requested name ignores the code page", mixed, 5, "JAPANESE", 0x0409, 1252, 3},
      {"unknown name falls back to detection", mixed, 5, "Klingon", 0x0407, 1252, 1},
      {"code page passes an entry over", mixed, 5, "", 0x0411, 1252, 4},
      {"code page fits", mixed, 5, "", 0x0411, 932, 3},
      {"bits above 16 only match the primary pass", mixed, 5, "", 0x0811, 1252, 4},
      {"nothing fits: entry 0 whatever its code page", onlyFarEast, 2, "", 0x0419, 1252, 0},
      {"no detection: entry 0", mixed, 5, "", 0, 1252, 0},
      {"no entries", nullptr, 0, "", 0x0409, 1252, 0},
  };
  for (const Case& c : cases) {
    int32_t index = FindRequestedLanguage(c.Entries, c.Count, Text(c.Requested));
    if (index < 0) index = FindDetectedLanguage(c.Entries, c.Count, c.LanguageId, c.CodePage);
    if (index != c.Expected) printf("  case: %s\n", c.Name);
    CHECK_EQ(index, c.Expected);
  }
}

WIN_TEST(SetupLdrTest, DetectionFollowsTheHeaderSetting) {
  CHECK_EQ(DetectSystemLanguage(1), GetUserDefaultLangID());
  CHECK_EQ(DetectSystemLanguage(2), 0);
  CHECK_EQ(DetectSystemLanguage(255), 0);
  CHECK(DetectSystemLanguage(0) != 0);
}

WIN_TEST(SetupLdrTest, ActivationLoadsOnceAndOnlyValidEntries) {
  TEntriesFixture fixture(3);
  LanguageEntries[0].Strings[6] = MakeMessagesData("en");
  LanguageEntries[1].Strings[6] = MakeMessagesData("de");
  LanguageEntries[2].Strings[6] = "not messages data";

  ActivateLanguage(0);
  CHECK_EQ(ActiveLanguage, 0);
  CHECK_EQ(MessageTable[149], Text("en149"));
  MessageTable[149] = "kept";
  ActivateLanguage(0);  // the active entry is not loaded again
  CHECK_EQ(MessageTable[149], Text("kept"));

  for (int32_t outside : {-1, 3, 1000}) {
    ActivateLanguage(outside);
    CHECK_EQ(ActiveLanguage, 0);
  }
  CHECK_RAISES(ActivateLanguage(2), Exception, error,
               CHECK_EQ(error.Message(), Text(SetupCorruptText)));
  CHECK_EQ(ActiveLanguage, 0);

  ActivateLanguage(1);
  CHECK_EQ(ActiveLanguage, 1);
  CHECK_EQ(MessageTable[0], Text("de0"));
}

WIN_TEST(SetupLdrTest, CorruptErrorUsesMessage149WhenLoaded) {
  ClearMessages();
  CHECK_RAISES(RaiseSetupCorrupt(), Exception, error,
               CHECK_EQ(error.Message(), Text("The setup files are corrupted. Please obtain a new copy of the program.")));
  MessageTable[149] = "Beschaedigt";
  CHECK_RAISES(RaiseSetupCorrupt(), Exception, error, CHECK_EQ(error.Message(), Text("Beschaedigt")));
  ClearMessages();
}

WIN_TEST(SetupLdrTest, ErrorWithLastErrorNamesStepNumberAndSystemText) {
  MessageTable[96] = "%1 | %2 | %3";
  MessageTable[98] = "Start %1 failed";  // its own placeholder stays unfilled
  SetLastError(ERROR_FILE_NOT_FOUND);
  CHECK_RAISES(RaiseErrorWithLastError(msgStartFailed), Exception, error,
               CHECK_EQ(error.Message(), Text("Start %1 failed | 2 | File not found")));
  SetLastError(0xE0000001u);
  CHECK_RAISES(RaiseErrorWithLastError(msgStartFailed), Exception, error,
               CHECK_EQ(error.Message(), Text("Start %1 failed | 3758096385 | ")));
  ClearMessages();
}

WIN_TEST(SetupLdrTest, SetupParametersToTheByte) {
  HWND window = reinterpret_cast<HWND>(uintptr_t(0x1F4));
  CHECK_EQ(BuildSetupParameters(window, "C:\\Dl\\setup.exe", 11347323, 103424, Text()),
           Text("/SL4 $1F4 \"C:\\Dl\\setup.exe\" 11347323 103424 "));
  CHECK_EQ(BuildSetupParameters(reinterpret_cast<HWND>(uintptr_t(0xABCDEF01u)), "x.exe",
                                0x80000000u, 0xFFFFFFFFu, Text("\"a b\"  /SP- ")),
           Text("/SL4 $ABCDEF01 \"x.exe\" -2147483648 -1 \"a b\"  /SP- "));
  CHECK_EQ(BuildSetupParameters(nullptr, "x.exe", 0, 0, Text("/x")),
           Text("/SL4 $0 \"x.exe\" 0 0 /x"));
}

WIN_TEST(SetupLdrTest, LoaderWindowAnswersTheSetupProgram) {
  TEntriesFixture fixture(2);
  LanguageEntries[0].Strings[6] = MakeMessagesData("en");
  LanguageEntries[1].Strings[6] = MakeMessagesData("de");
  ActivateLanguage(0);
  RestartRequested = false;
  CreateLoaderWindow();
  CHECK(LoaderWindow != nullptr);

  CHECK_EQ(SendMessageA(LoaderWindow, LoaderControlMessage, 10002, 0), 0);
  CHECK_EQ(RestartRequested, false);
  CHECK_EQ(SendMessageA(LoaderWindow, LoaderControlMessage, LanguageChangeCode, 2), 0);
  CHECK_EQ(SendMessageA(LoaderWindow, LoaderControlMessage, LanguageChangeCode, -1), 0);
  CHECK_EQ(ActiveLanguage, 0);
  CHECK_EQ(SendMessageA(LoaderWindow, LoaderControlMessage, LanguageChangeCode, 1), 0);
  CHECK_EQ(ActiveLanguage, 1);
  CHECK_EQ(MessageTable[66], Text("de66"));
  CHECK_EQ(SendMessageA(LoaderWindow, LoaderControlMessage, RestartRequestCode, 0), 1);
  CHECK_EQ(RestartRequested, true);
  CHECK_EQ(SendMessageA(LoaderWindow, WM_QUERYENDSESSION, 0, 0), 0);

  char name[64] = {};
  GetWindowTextA(LoaderWindow, name, sizeof name);  // handled by the class's own procedure
  CHECK_EQ(Text(name), Text("KeshSetupLdrWindow"));
  CHECK(!IsWindowVisible(LoaderWindow));

  DestroyWindow(LoaderWindow);
  LoaderWindow = nullptr;
  RestartRequested = false;
}

WIN_TEST(SetupLdrTest, ImageTouchKeepsContentAndProtection) {
  HMODULE image = GetModuleHandleA(nullptr);
  const uint8_t* table = FindLoaderOffsetTable();  // lives in a read-only section
  MEMORY_BASIC_INFORMATION before, after;
  VirtualQuery(table, &before, sizeof before);
  uint8_t copy[44];
  memcpy(copy, table, sizeof copy);
  TouchImagePages(image);
  VirtualQuery(table, &after, sizeof after);
  CHECK_EQ(after.Protect, before.Protect);
  CHECK(memcmp(copy, table, sizeof copy) == 0);
}
