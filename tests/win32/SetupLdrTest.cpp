// The driver's own logic under Wine: option scanning, the language choice,
// activation, error texts, the setup program's parameters, the loader
// window's answers, the run of the setup program, and the image touch.

#include <string.h>

#include <initializer_list>
#include <memory>
#include <utility>

#include "TestHelpers.h"
#include "loader/SetupLdr.h"
#include "messages/Msgs.h"
#include "support/Crc32.h"
#include "support/win32/FileClass.h"
#include "support/win32/PathFunc.h"

namespace {

// Fills only what these tests use: string 0 is the name a requested language is compared with,
// string 6 the messages data, and the fixed part takes the language identifier at byte 0 and the
// code page at byte 4, both little-endian. Code page 0 ties an entry to no code page.
TSetupLanguageEntry MakeEntry(const char* name, uint32_t languageId, uint32_t codePage,
                              const Text& messagesData = Text()) {
  TSetupLanguageEntry entry;
  entry.Strings[0] = name;
  entry.Strings[6] = messagesData;
  WriteLE32(entry.Fixed + 0, languageId);
  WriteLE32(entry.Fixed + 4, codePage);
  return entry;
}

// A valid messages data block whose text N is `prefix` followed by N.
Text MakeMessagesData(const char* prefix) {
  Text texts;
  // Each text ends with a zero byte, so with the prefix "de" text 149 is "de149" and its
  // terminator. The tests tell from such a text which block was loaded.
  for (uint32_t id = 0; id < MessageCount; ++id) {
    texts.Append(prefix).Append(Text::FromUnsigned(id)).Append('\0');
  }
  Text block;
  block.Resize(80);
  uint8_t* header = reinterpret_cast<uint8_t*>(block.MutableData());
  memcpy(header, "Kesh Setup Messages (5.1.0)", 27);
  // The size counts the 80 header bytes as well as the texts.
  const uint32_t total = 80 + texts.Length();
  WriteLE32(header + 64, MessageCount);
  WriteLE32(header + 68, total);
  // The size again with every bit inverted, so the fields at 68 and 72 add up to 0xFFFFFFFF.
  WriteLE32(header + 72, ~total);
  // The checksum covers the texts alone, not the header, so the texts must be complete by now.
  WriteLE32(header + 76, ComputeCrc32(texts.Data(), texts.Length()));
  // The texts go in last: growing the block may move its storage, and header points into it.
  return block.Append(texts);
}

}  // namespace

// Every test leaves the driver's state as a fresh process has it.
class SetupLdrTest : public testing::Test {
protected:
  // Runs after a failed ASSERT as well, so a test that stops halfway does not hand its language or
  // messages to the next one. Header bytes and RestartRequested are not covered; tests that change
  // them put them back themselves.
  void TearDown() override {
    SkipStartupPrompt = false;
    RequestedLanguage = Text();
    SetupData.LanguageEntries.Clear();
    // With -1 no entry counts as active, so the next ActivateLanguage(0) really loads entry 0.
    ActiveLanguage = -1;
    ClearMessages();
  }

  // The driver's language entries, one for each messages data block.
  static void SetLanguageEntries(std::initializer_list<Text> messagesData) {
    SetupData.LanguageEntries.Clear();
    for (const Text& data : messagesData)
      SetupData.LanguageEntries.Append(MakeEntry("", 0, 0, data));
    // An index left over from the former list would make ActivateLanguage take the new entry of
    // that number for one already loaded.
    ActiveLanguage = -1;
  }
};

// The rows fix three rules: an option must match to its end ("/SP-x" and "/SP" do nothing), a
// later /Lang replaces an earlier one even with an empty name, and the name keeps its case and its
// bytes above 127.
TEST_F(SetupLdrTest, OptionsFollowTheLastParameterAndIgnoreAsciiCase) {
  const struct {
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
  for (const auto& c : cases) {
    SCOPED_TRACE(c.CommandLine);
    // Both results are cleared for each row; otherwise a row that expects nothing would see the
    // values of the row before.
    SkipStartupPrompt = false;
    RequestedLanguage = Text();
    ScanCommandLineOf(c.CommandLine);
    EXPECT_EQ(SkipStartupPrompt, c.Skip);
    EXPECT_EQ(RequestedLanguage, Text(c.Language));
  }
}

// In the unequal pairs of single characters the two codes differ by 0x20, just as 'A' and 'a' do:
// '[' is 0x5B and '{' is 0x7B. A comparison that merely ignored that bit would call them equal.
TEST_F(SetupLdrTest, NamesCompareFoldingOnlyAsciiLetters) {
  const struct {
    const char* Left;
    const char* Right;
    bool Equal;
  } cases[] = {
      {"German", "GERMAN", true}, {"german", "German", true}, {"Germa", "German", false},
      {"", "", true},             {"\xE4", "\xC4", false},    {"a1_", "A1_", true},
      {"[", "{", false},          {"@", "`", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Left << " / " << c.Right);
    EXPECT_EQ(TextsEqualIgnoringAsciiCase(c.Left, uint32_t(strlen(c.Left)), c.Right,
                                          uint32_t(strlen(c.Right))),
              c.Equal);
  }
}

// A requested name is tried first, without regard to the code page. Detection then looks for the
// whole identifier and after that for the primary language, the low ten bits: 0x0807 and 0x0407
// both give 7, so a Swiss user gets German where no Swiss entry exists. Both passes skip an entry
// whose code page is neither 0 nor the system's.
TEST_F(SetupLdrTest, LanguageChoice) {
  // "Wide" has a bit above the 16 of a system identifier, so it never equals one in full. Its low
  // ten bits are 0x11, as in 0x0411, so it is chosen on code page 1252, where the Japanese entry
  // with 932 is passed over.
  const TSetupLanguageEntry mixed[] = {
      MakeEntry("English", 0x0409, 0), MakeEntry("German", 0x0407, 1252),
      MakeEntry("Swiss", 0x0807, 0), MakeEntry("Japanese", 0x0411, 932),
      MakeEntry("Wide", 0x10411, 0)};
  const TSetupLanguageEntry englishGerman[] = {MakeEntry("English", 0x0409, 0),
                                               MakeEntry("German", 0x0407, 0)};
  // On code page 1252 neither entry fits, not even the exact match 0x0419, which leaves the
  // fallback to entry 0.
  const TSetupLanguageEntry onlyFarEast[] = {MakeEntry("Russian", 0x0419, 1251),
                                             MakeEntry("Japanese", 0x0411, 932)};
  const struct {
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
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    int32_t index = FindRequestedLanguage(c.Entries, c.Count, Text(c.Requested));
    // A negative index means that no entry has the requested name. Detection has no such answer:
    // it gives 0 even for an empty list, so 0 alone does not prove that an entry exists.
    if (index < 0) index = FindDetectedLanguage(c.Entries, c.Count, c.LanguageId, c.CodePage);
    EXPECT_EQ(index, c.Expected);
  }
}

TEST_F(SetupLdrTest, DetectionFollowsTheHeaderSetting) {
  // Compared with the live value, so the test holds under any user locale.
  EXPECT_EQ(DetectSystemLanguage(1), GetUserDefaultLangID());
  EXPECT_EQ(DetectSystemLanguage(2), 0);
  EXPECT_EQ(DetectSystemLanguage(255), 0);
  EXPECT_NE(DetectSystemLanguage(0), 0);
}

namespace {

// The user's locale and the user-interface language, hooked apart from
// each other and from the system's: Wine reports all three alike.
constexpr LANGID HookedUserLanguage = 0x0415;       // Polish
constexpr LANGID HookedInterfaceLanguage = 0x041D;  // Swedish

LANGID WINAPI HookedGetUserDefaultLangID() { return HookedUserLanguage; }
LANGID WINAPI HookedGetUserDefaultUILanguage() { return HookedInterfaceLanguage; }

// The user-interface language is looked up by name (Windows 95 lacks it).
using TGetProcAddress = FARPROC(WINAPI*)(HMODULE, LPCSTR);
// The real function, to which the hook passes every other lookup. It must be set before anything
// is looked up through the hook.
TGetProcAddress OriginalGetProcAddress = nullptr;
FARPROC WINAPI HookedGetProcAddress(HMODULE module, LPCSTR name) {
  // GetProcAddress also takes an ordinal in place of the name, as a number up to 0xFFFF. Ordinal
  // 17 arrives as the address 0x11, which strcmp must not read.
  if (uintptr_t(name) > 0xFFFF && strcmp(name, "GetUserDefaultUILanguage") == 0)
    return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&HookedGetUserDefaultUILanguage));
  return OriginalGetProcAddress(module, name);
}

}  // namespace

// Each possible source of the language has an entry of its own with its own texts, so the index
// and text 149 show which one was read. Asking for the system's languages would end at entry 1 or
// 2, which no row expects.
TEST_F(SetupLdrTest, DetectionReadsTheUsersLanguagesNotTheSystems) {
  TImportHook user("kernel32.dll", "GetUserDefaultLangID",
                   reinterpret_cast<void*>(&HookedGetUserDefaultLangID));
  TImportHook lookup("kernel32.dll", "GetProcAddress", reinterpret_cast<void*>(&HookedGetProcAddress));
  ASSERT_TRUE(user.Installed());
  ASSERT_TRUE(lookup.Installed());
  OriginalGetProcAddress = reinterpret_cast<TGetProcAddress>(lookup.Original());
  const LANGID system = GetSystemDefaultLangID();
  const LANGID systemInterface = GetSystemDefaultUILanguage();
  for (LANGID hooked : {HookedUserLanguage, HookedInterfaceLanguage}) {
    // If the system already had one of the hooked languages, two entries would carry the same
    // identifier and the chosen index would prove nothing.
    ASSERT_NE(system, hooked);
    ASSERT_NE(systemInterface, hooked);
  }

  SetupData.LanguageEntries.Clear();
  SetupData.LanguageEntries.Append(MakeEntry("Fallback", 0x0405, 0, MakeMessagesData("fallback")));
  SetupData.LanguageEntries.Append(MakeEntry("System", system, 0, MakeMessagesData("system")));
  SetupData.LanguageEntries.Append(
      MakeEntry("SystemInterface", systemInterface, 0, MakeMessagesData("interface of the system")));
  SetupData.LanguageEntries.Append(MakeEntry("User", HookedUserLanguage, 0, MakeMessagesData("user")));
  SetupData.LanguageEntries.Append(
      MakeEntry("Interface", HookedInterfaceLanguage, 0, MakeMessagesData("interface")));
  const struct {
    uint8_t Detection;
    int32_t Expected;
    const char* Text149;
  } cases[] = {{0, 4, "interface149"}, {1, 3, "user149"}, {2, 0, "fallback149"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "LanguageDetection " << int(c.Detection));
    // Byte 168 of the header holds the detection setting: 0 takes the user-interface language, 1
    // the user's locale, and 2 detects nothing and so ends at entry 0.
    SetupData.Header.Fixed[168] = c.Detection;
    ActiveLanguage = -1;
    ChooseLanguage();
    EXPECT_EQ(ActiveLanguage, c.Expected);
    EXPECT_EQ(MessageTable[149], Text(c.Text149));
  }
  // TearDown leaves the header alone, so the setting is put back here.
  SetupData.Header.Fixed[168] = 0;
}

TEST_F(SetupLdrTest, ActivationLoadsOnceAndOnlyValidEntries) {
  SetLanguageEntries({MakeMessagesData("en"), MakeMessagesData("de"), Text("not messages data")});

  ActivateLanguage(0);
  EXPECT_EQ(ActiveLanguage, 0);
  EXPECT_EQ(MessageTable[149], Text("en149"));
  // A marker that a second load of entry 0 would overwrite with "en149".
  MessageTable[149] = "kept";
  ActivateLanguage(0);  // the active entry is not loaded again
  EXPECT_EQ(MessageTable[149], Text("kept"));

  // The list has entries 0 to 2, so 3 is the first index past its end. Such an index is ignored
  // without an exception.
  for (int32_t outside : {-1, 3, 1000}) {
    SCOPED_TRACE(outside);
    ActivateLanguage(outside);
    EXPECT_EQ(ActiveLanguage, 0);
  }
  // Index 2 is in range but its data is no messages block. The call raises and entry 0 stays
  // active. The error carries SetupCorruptText, not the "kept" that text 149 held just before.
  const auto damaged = Raised<Exception>([] { ActivateLanguage(2); });
  ASSERT_TRUE(damaged.has_value());
  EXPECT_EQ(damaged->Message(), Text(SetupCorruptText));
  EXPECT_EQ(ActiveLanguage, 0);

  ActivateLanguage(1);
  EXPECT_EQ(ActiveLanguage, 1);
  EXPECT_EQ(MessageTable[0], Text("de0"));
}

TEST_F(SetupLdrTest, CorruptErrorUsesMessage149WhenLoaded) {
  ClearMessages();
  // With no messages loaded the built-in text is used. It is spelled out here, so a change to its
  // wording shows up.
  const auto builtIn = Raised<Exception>([] { RaiseSetupCorrupt(); });
  ASSERT_TRUE(builtIn.has_value());
  EXPECT_EQ(builtIn->Message(),
            Text("The setup files are corrupted. Please obtain a new copy of the program."));
  MessageTable[149] = "Beschaedigt";
  const auto loaded = Raised<Exception>([] { RaiseSetupCorrupt(); });
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->Message(), Text("Beschaedigt"));
}

TEST_F(SetupLdrTest, StepErrorNamesStepNumberAndSystemText) {
  // Text 96 is the frame: %1 takes the step's message, %2 the error number and %3 the system's
  // text for it.
  MessageTable[96] = "%1 | %2 | %3";
  MessageTable[98] = "Start %1 failed";  // its own placeholder stays unfilled
  const struct {
    DWORD LastError;
    const char* Expected;
  } cases[] = {
      {ERROR_FILE_NOT_FOUND, "Start %1 failed | 2 | File not found"},
      {0xE0000001u, "Start %1 failed | 3758096385 | "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.LastError);
    // A stale last error must not stand in for the number given.
    SetLastError(ERROR_ACCESS_DENIED);
    const auto error = Raised<Exception>([&] { RaiseStepError(msgStartFailed, c.LastError); });
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->Message(), Text(c.Expected));
  }
}

// The window is written in upper-case hexadecimal without leading zeros, 500 as $1F4. The offsets
// are written as signed 32-bit numbers, so 0xFFFFFFFF becomes -1. The tail follows one space and
// is copied as it is, double and closing spaces included; an empty tail still leaves that space.
TEST_F(SetupLdrTest, SetupParametersToTheByte) {
  const struct {
    uintptr_t Window;
    const char* InstallerPath;
    uint32_t SetupDataOffset;
    uint32_t FilesOffset;
    const char* Tail;
    const char* Expected;
  } cases[] = {
      {0x1F4, "C:\\Dl\\setup.exe", 11347323, 103424, "",
       "/SL4 $1F4 \"C:\\Dl\\setup.exe\" 11347323 103424 "},
      {0xABCDEF01u, "x.exe", 0x80000000u, 0xFFFFFFFFu, "\"a b\"  /SP- ",
       "/SL4 $ABCDEF01 \"x.exe\" -2147483648 -1 \"a b\"  /SP- "},
      {0, "x.exe", 0, 0, "/x", "/SL4 $0 \"x.exe\" 0 0 /x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Expected);
    EXPECT_EQ(BuildSetupParameters(reinterpret_cast<HWND>(c.Window), c.InstallerPath,
                                   c.SetupDataOffset, c.FilesOffset, Text(c.Tail)),
              Text(c.Expected));
  }
}

TEST_F(SetupLdrTest, LoaderWindowAnswersTheSetupProgram) {
  SetLanguageEntries({MakeMessagesData("en"), MakeMessagesData("de")});
  ActivateLanguage(0);
  // The fixture does not reset this flag, so the test clears it before and after.
  RestartRequested = false;
  CreateLoaderWindow();
  ASSERT_TRUE(LoaderWindow.Valid());
  const HWND window = LoaderWindow.Get();

  EXPECT_EQ(SendMessageA(window, LoaderControlMessage, 10002, 0), 0);
  EXPECT_FALSE(RestartRequested);
  // With two entries, 2 is one past the end. The answer is 0 here and also for the valid index
  // below, so only ActiveLanguage tells whether the change took place.
  EXPECT_EQ(SendMessageA(window, LoaderControlMessage, LanguageChangeCode, 2), 0);
  EXPECT_EQ(SendMessageA(window, LoaderControlMessage, LanguageChangeCode, -1), 0);
  EXPECT_EQ(ActiveLanguage, 0);
  EXPECT_EQ(SendMessageA(window, LoaderControlMessage, LanguageChangeCode, 1), 0);
  EXPECT_EQ(ActiveLanguage, 1);
  EXPECT_EQ(MessageTable[66], Text("de66"));
  EXPECT_EQ(SendMessageA(window, LoaderControlMessage, RestartRequestCode, 0), 1);
  EXPECT_TRUE(RestartRequested);
  // Answering 0 to this message refuses the end of the Windows session.
  EXPECT_EQ(SendMessageA(window, WM_QUERYENDSESSION, 0, 0), 0);

  char name[64] = {};
  GetWindowTextA(window, name, sizeof name);  // handled by the class's own procedure
  EXPECT_EQ(Text(name), Text("KeshSetupLdrWindow"));
  EXPECT_FALSE(IsWindowVisible(window));

  LoaderWindow.Reset();
  EXPECT_FALSE(IsWindow(window));
  RestartRequested = false;
}

// Touching must leave no trace: the page has to end with the protection it had and with the same
// bytes. The offset table serves as the sample because writing to its section needs a change of
// protection first.
TEST_F(SetupLdrTest, ImageTouchKeepsContentAndProtection) {
  HMODULE image = GetModuleHandleA(nullptr);
  const uint8_t* table = FindLoaderOffsetTable();  // lives in a read-only section
  MEMORY_BASIC_INFORMATION before, after;
  ASSERT_NE(VirtualQuery(table, &before, sizeof before), 0u);
  uint8_t copy[44];
  memcpy(copy, table, sizeof copy);
  TouchImagePages(image);
  ASSERT_NE(VirtualQuery(table, &after, sizeof after), 0u);
  EXPECT_EQ(after.Protect, before.Protect);
  EXPECT_EQ(memcmp(copy, table, sizeof copy), 0);
}

namespace {

// A copy of this executable, so that a child runs the jobs of TestMain.cpp
// from a file the test may hold and delete.
Text CopyOfTestExecutable(const TTestDirectory& directory) {
  const Text copy = directory.Path("program.exe");
  // TRUE makes the copy fail if the target exists. EXPECT is used since ASSERT can only stand in a
  // function that returns nothing.
  EXPECT_TRUE(CopyFileA(TestExecutablePath().CStr(), copy.CStr(), TRUE)) << GetLastError();
  return copy;
}

}  // namespace

namespace {

// Leaves the caller's exit code unwritten, so the 1 the test expects can only come from
// RunSetupProgram itself.
BOOL WINAPI FailingGetExitCodeProcess(HANDLE, LPDWORD) {
  SetLastError(ERROR_ACCESS_DENIED);
  return FALSE;
}

}  // namespace

// The child's own exit code (an unknown job ends with 3), and 1 when the
// system cannot tell it.
TEST_F(SetupLdrTest, RunSetupProgramTakesTheExitCodeOrOneWhenItCannotBeRead) {
  TTestDirectory directory("RunExitCode");
  const Text program = CopyOfTestExecutable(directory);
  for (const bool readable : {true, false}) {
    SCOPED_TRACE(readable ? "readable" : "GetExitCodeProcess fails");
    THeldProgram held;
    // Sharing for reading only keeps others from writing to or deleting the program while it is
    // held, yet still lets the system start it.
    held.File.reset(new TFile(program, FileDisposition::OpenExisting, FileAccess::AccessRead,
                              FileSharing::ShareRead));
    held.Identity = held.File->Identity();
    // Neither expected result is -1, so a run that never stores an exit code fails in both rows.
    int32_t exitCode = -1;
    {
      // Held by pointer so that the readable row installs no hook. The inner block ends the hook's
      // life before the result is checked.
      std::unique_ptr<TImportHook> hook;
      if (!readable) {
        hook.reset(new TImportHook("kernel32.dll", "GetExitCodeProcess",
                                   reinterpret_cast<void*>(&FailingGetExitCodeProcess)));
        ASSERT_TRUE(hook->Installed());
      }
      RunSetupProgram(program, "--job no-such-job", exitCode, held);
    }
    EXPECT_EQ(exitCode, readable ? 3 : 1);
  }
}

// A library under a name the system folders lack, beside the program or in
// its current directory: a plain search finds it in either place, the
// loader's restricted one in neither.
TEST_F(SetupLdrTest, RestrictedDllSearchSkipsTheProgramsFolderAndTheCurrentDirectory) {
  const Text executable = TestExecutablePath();
  // Walks back to just behind the last backslash, so the folder keeps its delimiter: "C:\t\a.exe"
  // has length 10 and ends at 5, "C:\t\".
  uint32_t folderLength = executable.Length();
  while (folderLength && executable[folderLength - 1] != '\\') --folderLength;
  const Text planted = executable.Left(folderLength) + Text("planted.dll");
  ASSERT_TRUE(PathExists(planted)) << "no planted.dll beside the test executable";
  const struct {
    const char* Name;
    bool Restricted;
    bool BesideTheProgram;  // else in the current directory
    DWORD Loaded;           // the child's exit code
  } cases[] = {
      {"plain search, beside the program", false, true, 1},
      {"plain search, current directory", false, false, 1},
      {"restricted, beside the program", true, true, 0},
      {"restricted, current directory", true, false, 0},
  };
  // The current directory belongs to the whole process, so it must be put back for the tests that
  // follow.
  char saved[MAX_PATH];
  ASSERT_NE(GetCurrentDirectoryA(sizeof saved, saved), 0u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Fresh folders for each row, so the library lies in exactly one of the two places. The child
    // runs from a copy in programFolder, which makes that its program folder.
    TTestDirectory programFolder("DllSearchProgram");
    TTestDirectory current("DllSearchCurrent");
    const Text program = CopyOfTestExecutable(programFolder);
    const TTestDirectory& plantedIn = c.BesideTheProgram ? programFolder : current;
    ASSERT_TRUE(CopyFileA(planted.CStr(), plantedIn.Path("keshplanted.dll").CStr(), TRUE));
    // The child inherits the current directory.
    ASSERT_TRUE(SetCurrentDirectoryA(current.Path().CStr()));
    const DWORD loaded =
        RunTestChild(program, Text("\"") + program + Text("\" --job load-library ") +
                                  Text(c.Restricted ? "1" : "0") + Text(" keshplanted.dll"));
    // Restored before the check and before the two folders go out of scope: Windows does not
    // remove a directory that is some process's current one.
    SetCurrentDirectoryA(saved);
    EXPECT_EQ(loaded, c.Loaded);
  }
}

// Read-only pages with a modifier bit cannot be made writable the way the
// plain kinds are: they are left alone, neither written nor changed.
TEST_F(SetupLdrTest, ImageTouchLeavesReadOnlyPagesWithModifiersAlone) {
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  // Three pages, so that a change to a page after the first is noticed too.
  const SIZE_T size = 3 * system.dwPageSize;
  const struct {
    const char* Name;
    DWORD Protect;
  } cases[] = {
      {"PAGE_READONLY | PAGE_NOCACHE", PAGE_READONLY | PAGE_NOCACHE},
      {"PAGE_EXECUTE_READ | PAGE_NOCACHE", PAGE_EXECUTE_READ | PAGE_NOCACHE},
      {"PAGE_READWRITE | PAGE_NOCACHE", PAGE_READWRITE | PAGE_NOCACHE},
      {"PAGE_READONLY", PAGE_READONLY},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Wine keeps a modifier only when the region was allocated with it.
    uint8_t* region = static_cast<uint8_t*>(VirtualAlloc(
        nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE | (c.Protect & PAGE_NOCACHE)));
    ASSERT_NE(region, nullptr);
    // Neighbouring bytes differ, and the pattern repeats only every 256 bytes. Byte 37 is 37 * 7 +
    // 1 = 260, stored as 4.
    for (SIZE_T i = 0; i < size; ++i) region[i] = uint8_t(i * 7 + 1);
    DWORD old = 0;
    ASSERT_TRUE(VirtualProtect(region, size, c.Protect, &old));
    MEMORY_BASIC_INFORMATION before, after;
    ASSERT_EQ(VirtualQuery(region, &before, sizeof before), sizeof before);
    // If the system dropped the modifier, the row would only test a plain page, so it stops here.
    ASSERT_EQ(before.Protect, c.Protect) << "the system does not keep this protection";

    TouchImagePages(reinterpret_cast<HMODULE>(region));

    ASSERT_EQ(VirtualQuery(region, &after, sizeof after), sizeof after);
    EXPECT_EQ(after.Protect, c.Protect);
    // VirtualQuery counts only pages with like attributes from this address on. With pages of 4096
    // bytes the size is 12288; a middle page left with another protection would cut it to 4096.
    EXPECT_EQ(after.RegionSize, before.RegionSize);
    // Gathered in one flag, so damaged pages give one failure instead of thousands.
    bool same = true;
    for (SIZE_T i = 0; i < size; ++i) same = same && region[i] == uint8_t(i * 7 + 1);
    EXPECT_TRUE(same);
    // MEM_RELEASE requires the size 0 and frees the whole reservation.
    VirtualFree(region, 0, MEM_RELEASE);
  }
}
