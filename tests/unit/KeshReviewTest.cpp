// kesh review's portable half: the locale of a LANGID, the entries --lang
// picks, the notes a translator gets and the page's escaping.

#include <gtest/gtest.h>

#include <sstream>

#include "tools/kesh/review/Review.h"

namespace {

// Checks the review on data made by hand, without running an installer. Entry makes the report of
// one language and Reviewed the result of a run that goes with it; AddNotes gets both and fills in
// the notes of each language, and WriteReviewPage turns a review into HTML. The smaller functions
// are checked with tables of cases. Notes, error texts and pieces of the page are compared
// literally, so a change of wording has to be made here too.
TEST(KeshReview, LocaleOfLanguageId) {
  // The low 10 bits of a LANGID are the language and the bits above them the territory: 0x1009 is
  // language 0x09 with territory 4, which falls back to en_US. 0x0804 and 0x0404 share language 4
  // but differ in locale, so the whole id counts before the fallback does. An unknown language
  // gives an empty text and no default.
  const struct {
    uint32_t LanguageId;
    const char* Locale;
  } cases[] = {{0x0409, "en_US.UTF-8"}, {0x040D, "he_IL.UTF-8"}, {0x0804, "zh_CN.UTF-8"},
               {0x0404, "zh_TW.UTF-8"}, {0x0C0A, "es_ES.UTF-8"}, {0x0408, "el_GR.UTF-8"},
               // Another territory of a known language: the language's first.
               {0x1009, "en_US.UTF-8"}, {0x0001 | (0x05 << 10), "ar_SA.UTF-8"},
               {0x047E, ""}, {0x0000, ""}};
  for (const auto& known : cases)
    EXPECT_EQ(LocaleOfLanguageId(known.LanguageId), known.Locale) << known.LanguageId;
}

TEST(KeshReview, IsCutFrom) {
  const struct {
    const char* Text;
    const char* Message;
    // True only for a beginning that stops short of the message's end, where %1 may be any
    // inserted text. An empty text does not count as cut, though every message begins with it.
    bool Cut;
  } cases[] = {
      {"Kesh Demo will be", "%1 will be installed.", true},
      {"Kesh Demo will be installed.", "%1 will be installed.", false},   // whole
      {"Setup files", "Setup files damaged.", true},
      {"Something else", "Setup files damaged.", false},
      {"", "Setup files damaged.", false},
      {"Setup files damaged. And more", "Setup files damaged.", false},  // longer, not cut
      {"C:\\Program Files\\Kesh", "Cannot make \"%1\": %2", false},
  };
  for (const auto& known : cases)
    EXPECT_EQ(IsCutFrom(known.Text, known.Message), known.Cut) << known.Text;
}

TLanguageReport Entry(const char* name, uint32_t languageId, uint32_t codePage) {
  TLanguageReport entry;
  entry.Name = name;
  entry.LanguageId = languageId;
  entry.CodePage = codePage;
  // The resize has to come first, since the next line writes to slot 149. All entries get the same
  // English text there, which is what makes the German one look untranslated.
  entry.Texts.resize(207);
  entry.Texts[149] = "Setup files damaged.";
  return entry;
}

TReviewLanguage Reviewed(const TLanguageReport& entry, std::optional<uint32_t> systemCodePage,
                         const std::vector<std::string>& texts) {
  TReviewLanguage language;
  language.Name = entry.Name;
  language.LanguageId = entry.LanguageId;
  language.CodePage = entry.CodePage;
  language.Locale = LocaleOfLanguageId(entry.LanguageId);
  language.SystemCodePage = systemCodePage;
  // Message is not set here; a test that needs a box tied to a message sets it afterwards. All
  // captions are the same, so notes can tell the boxes apart only by number.
  for (const std::string& text : texts) {
    TReviewBox box;
    box.Caption = "Setup";
    box.Text = text;
    language.Boxes.push_back(box);
  }
  return language;
}

TEST(KeshReview, NotesNameWhatATranslatorShouldLookAt) {
  const std::vector<TLanguageReport> entries = {
      Entry("English", 0x0409, 0), Entry("German", 0x0407, 1252), Entry("Greek", 0x0408, 1253),
      Entry("British", 0x0809, 0), Entry("Czech", 0x0405, 1250)};
  TReview review;
  review.Languages = {Reviewed(entries[0], 1252, {"Install?", "Setup files damaged."}),
                      Reviewed(entries[1], 1252, {"Installieren?", "Setup files damaged."}),
                      Reviewed(entries[2], 1252, {"Εγκατάσταση;", "Setup files"}),
                      Reviewed(entries[3], 1252, {"Install?", "Setup files damaged."}),
                      Reviewed(entries[4], std::nullopt, {"Instalovat?"})};
  // Ties the second box of German and of English to the same message, so that their texts can be
  // compared. The Greek box is noted as cut without such a tie.
  review.Languages[1].Boxes[1].Message = 149;
  review.Languages[0].Boxes[1].Message = 149;
  AddNotes(review, entries);
  EXPECT_EQ(review.Languages[0].Notes, std::vector<std::string>());
  EXPECT_EQ(review.Languages[1].Notes,
            std::vector<std::string>{
                "the text of box 2 (\"Setup\") is the same as English's: probably untranslated"});
  // The code page note comes before those on boxes. Notes count boxes from 1, so box 2 is
  // Boxes[1].
  EXPECT_EQ(review.Languages[2].Notes,
            (std::vector<std::string>{
                "its code page 1253 is not the system's (1252 under el_GR.UTF-8): users whose "
                "Windows has another code page see other letters",
                "the text of box 2 (\"Setup\") did not fit and was cut"}));
  // English of another territory may well say the same; a run that gave no
  // code page says nothing of it.
  EXPECT_EQ(review.Languages[3].Notes, std::vector<std::string>());
  EXPECT_EQ(review.Languages[4].Notes, std::vector<std::string>());
}

TEST(KeshReview, ChosenLanguagesAsLangComparesNames) {
  const std::vector<TLanguageReport> languages = {Entry("English", 0x0409, 0),
                                                   Entry("German", 0x0407, 1252)};
  // Names match whatever their case, and the result follows the order asked for, not that of the
  // installer.
  const std::vector<TLanguageReport> chosen =
      ChosenLanguages("setup.exe", languages, {"german", "ENGLISH"});
  ASSERT_EQ(chosen.size(), 2u);
  EXPECT_EQ(chosen[0].Name, "German");
  EXPECT_EQ(chosen[1].Name, "English");
  EXPECT_EQ(ChosenLanguages("setup.exe", languages, {}).size(), 2u);
  try {
    ChosenLanguages("setup.exe", languages, {"Klingon"});
    // FAIL leaves the test by returning, not by throwing, so the catch below sees only what
    // ChosenLanguages raises.
    FAIL() << "no error";
  } catch (const ERunFailure& failure) {
    EXPECT_STREQ(failure.what(), "setup.exe has no language Klingon; it has English, German");
  }
}

TEST(KeshReview, ThePageEscapesTextsAndNeedsNothingElse) {
  TReview review;
  review.Installer = "/tmp/a&b/setup <1>.exe";
  TReviewLanguage language = Reviewed(Entry("German", 0x0407, 1252), 1252, {"<b>\"Ja\" & Nein</b>"});
  // In the src attribute the name is percent-encoded, a space becoming %20 and the angle brackets
  // %3C and %3E, while the slash stays as the separator.
  language.Boxes[0].Picture = "German/setup <1>-de-DE-1.png";
  language.Boxes[0].Width = 300;
  language.Boxes[0].Height = 120;
  language.Error = "the prompt's run: <failed>";
  review.Languages = {language};
  std::ostringstream page;
  WriteReviewPage(review, page);
  const std::string html = page.str();
  // The title has only the file name, so the folder with its ampersand does not appear in it.
  EXPECT_NE(html.find("<title>kesh review: setup &lt;1&gt;.exe</title>"), std::string::npos);
  EXPECT_NE(html.find("&lt;b&gt;&quot;Ja&quot; &amp; Nein&lt;/b&gt;"), std::string::npos);
  EXPECT_NE(html.find("<img src=\"German/setup%20%3C1%3E-de-DE-1.png\" width=\"300\" "
                      "height=\"120\""),
            std::string::npos);
  EXPECT_NE(html.find("<p class=\"error\">the prompt's run: &lt;failed&gt;</p>"), std::string::npos);
  EXPECT_NE(html.find("LANGID 0x0407<br>code page 1252 (system 1252)<br>de_DE.UTF-8"),
            std::string::npos);
  EXPECT_EQ(html.find("<script"), std::string::npos);
  // Searching for the bare word finds https as well.
  EXPECT_EQ(html.find("http"), std::string::npos);
}

}  // namespace
