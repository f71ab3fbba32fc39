// kesh run's matching of a box's text to the language entry it came from:
// messages as templates whose %1 to %9 stand for any text, and the code
// page of the entries that match.

#include <gtest/gtest.h>

#include "tools/kesh/run/BoxLanguage.h"

namespace {

// Checks how a box's text is held against one message template, and how a list of language entries
// is then searched for the code page of the box. A match has to cover the whole text, with the
// literal pieces in order and apart. A code page comes back only when the matching entries do not
// contradict each other.
struct MatchCase {
  const char* Name;
  std::string Text;
  std::string Message;
  bool Matches;
};

TEST(KeshBoxLanguage, MessagesMatchAsTemplates) {
  // For "abc" against "abc%1bc" both literal ends are found in the text, but together they need
  // five characters and it has three, so checking prefix and suffix separately would wrongly
  // accept it.
  const MatchCase cases[] = {
      {"no insert: equal", "Setup files damaged.", "Setup files damaged.", true},
      {"no insert: a prefix is not enough", "Setup files damaged.", "Setup files", false},
      {"insert in the middle", "This will install My App. Go on?", "This will install %1. Go on?", true},
      {"insert may be empty", "This will install . Go on?", "This will install %1. Go on?", true},
      {"insert at the start", "My App Error 5: Access denied", "%1 Error %2: %3", true},
      {"pieces in order", "a-x-b-y-c", "a-%1-b-%2-c", true},
      {"pieces out of order", "a-y-c-x-b", "a-%1-b-%2-c", false},
      {"a piece found late still leaves room", "ab--b--c", "a%1b%2c", true},
      {"the last piece must end the text", "Unable to create X. Error", "Unable to create %1.", false},
      {"start and end must not overlap", "abc", "abc%1bc", false},
      {"inserts alone tell nothing", "anything", "%1", false},
      {"a percent sign without a digit is literal", "100% done", "100% done", true},
      {"%0 is no insert", "x%0y", "x%0y", true},
  };
  for (const MatchCase& c : cases) EXPECT_EQ(MatchesMessage(c.Text, c.Message), c.Matches) << c.Name;
}

TLanguageReport Entry(uint32_t codePage, std::vector<std::string> texts) {
  TLanguageReport language;
  language.CodePage = codePage;
  language.Texts = std::move(texts);
  return language;
}

// "セットアップ" and "を インストール" in code page 932, a hex escape
// ending where a letter follows.
const char JapaneseCaption[] = "\x83Z\x83" "b\x83g\x83" "A\x83" "b\x83v";
// The literal is split before C because that letter is a hex digit too: unsplit, the escape would
// run on as 0x83C, too large for a char.
const char JapaneseText[] = "\x82\xf0\x83" "C\x83\x93\x83X\x83g\x81[\x83\x8b";

TEST(KeshBoxLanguage, TheCodePageOfTheMatchingEntries) {
  // The first entry's empty message equals an empty box text and still must not match. "Common
  // text" stands under both 1251 and 1252, so its matches disagree and give no code page.
  const std::vector<TLanguageReport> languages = {
      Entry(0, {"Setup", "This will install %1. Continue?", ""}),
      Entry(932, {JapaneseCaption, std::string("%1 ") + JapaneseText}),
      Entry(1251, {"Setup", "Common text"}),
      Entry(1252, {"Common text"}),
  };
  struct Case {
    const char* Name;
    std::string Text;
    // Code page 0 is a real answer, the first entry's, so only nullopt can mean that none was
    // found.
    std::optional<uint32_t> CodePage;
  } cases[] = {
      {"the English prompt", "This will install App. Continue?", 0u},
      {"the Japanese text", std::string("App ") + JapaneseText, 932u},
      {"the Japanese caption", JapaneseCaption, 932u},
      {"two entries of one text and different code pages", "Common text", std::nullopt},
      {"no entry's text", "Stand-in box", std::nullopt},
      {"an empty message matches nothing", "", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(CodePageOfBox(c.Text, languages), c.CodePage) << c.Name;
}

}  // namespace
