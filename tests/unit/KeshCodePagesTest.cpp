// UTF-8 and the Windows code pages as kesh converts them: the checks of
// UTF-8 byte by byte, conversion that refuses look-alikes, decoding of
// double-byte code pages, and the lists of code pages and languages; the
// table of the loader's messages against its documentation.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tools/kesh/text/CodePages.h"
#include "tools/kesh/pack/LoaderMessages.h"

namespace {

struct Utf8Case {
  const char* Name;
  std::string Text;
  long FaultAt;  // -1: valid
};

class KeshUtf8 : public testing::TestWithParam<Utf8Case> {};

TEST_P(KeshUtf8, ValidOrFaultAtTheFirstBadByte) {
  const Utf8Case& item = GetParam();
  try {
    CheckUtf8(item.Text);
    EXPECT_EQ(item.FaultAt, -1) << "accepted";
  } catch (const EInvalidUtf8& error) {
    EXPECT_EQ(long(error.Offset), item.FaultAt);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, KeshUtf8,
    testing::Values(Utf8Case{"Ascii", "plain", -1},
                    Utf8Case{"EveryLength", "\x7F\xC2\x80\xE0\xA0\x80\xF4\x8F\xBF\xBF", -1},
                    Utf8Case{"LoneContinuation", "ab\x80", 2},
                    Utf8Case{"OverlongTwoBytes", "\xC1\xBF", 0},
                    Utf8Case{"OverlongThreeBytes", "x\xE0\x9F\xBF", 1},
                    Utf8Case{"Surrogate", "\xED\xA0\x80", 0},
                    Utf8Case{"AboveU10FFFF", "\xF4\x90\x80\x80", 0},
                    Utf8Case{"CutShort", "ok\xE2\x82", 2},
                    Utf8Case{"ContinuationMissing", "\xC3(", 0},
                    Utf8Case{"Latin1Byte", "caf\xE9", 3}),
    [](const testing::TestParamInfo<Utf8Case>& info) { return info.param.Name; });

struct ConversionCase {
  const char* Name;
  uint32_t CodePage;
  std::string Utf8;
  std::string Bytes;     // expected; empty with a refusal
  uint32_t Refused = 0;  // the code point refused
  size_t Index = 0;      // and its character index
  const char* Back = nullptr;  // the way back, when not Utf8
};

class KeshToCodePage : public testing::TestWithParam<ConversionCase> {};

TEST_P(KeshToCodePage, ConvertsOrNamesTheCharacter) {
  const ConversionCase& item = GetParam();
  try {
    EXPECT_EQ(ToCodePage(item.Utf8, item.CodePage), item.Bytes);
    EXPECT_EQ(item.Refused, 0u) << "accepted";
    if (!item.Bytes.empty()) {
      EXPECT_EQ(FromCodePage(item.Bytes, item.CodePage, "?"), item.Back ? item.Back : item.Utf8)
          << "the way back";
    }
  } catch (const EUnrepresentable& error) {
    EXPECT_EQ(error.CodePoint, item.Refused);
    EXPECT_EQ(error.Index, item.Index);
  }
}

INSTANTIATE_TEST_SUITE_P(
    CodePages, KeshToCodePage,
    testing::Values(
        ConversionCase{"Euro1252", 1252, "5 \xE2\x82\xAC", "5 \x80"},
        ConversionCase{"Cyrillic1251", 1251, "\xD0\x96\xD1\x91", "\xC6\xB8"},
        // 表 has the backslash as its trail byte.
        ConversionCase{"Kanji932", 932, "\xE8\xA1\xA8", "\x95\x5C"},
        ConversionCase{"Hanzi936", 936, "\xE5\xAE\x89", "\xB0\xB2"},
        // glibc's 1255 and 1258 hand out a character only once flushed.
        ConversionCase{"Hebrew1255", 1255, "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", "\xF9\xEC\xE5\xED"},
        ConversionCase{"LastLetterIn1258", 1258, "\xC4\x90\xC3\xA0", "\xD0\xE0"},
        // ệ is ê and the combining dot below, read back one byte at a time.
        ConversionCase{"ToneMarkIn1258", 1258, "Vi\xE1\xBB\x87t", "Vi\xEA\xF2t", 0, 0,
                       "Vi\xC3\xAA\xCC\xA3t"},
        ConversionCase{"AsciiInCodePage0", 0, "A\tb\n", "A\tb\n"},
        // Where Windows' tables hold more than glibc's, kesh follows Windows:
        // a C1 control, a Hebrew point, a private-use character of GBK's
        // user-defined area, and the second of Big5's two box-drawing forms.
        ConversionCase{"ControlAt0x81In1252", 1252, "\xC2\x81", "\x81"},
        ConversionCase{"HebrewPointAt0xCAIn1255", 1255, "\xD6\xBA", "\xCA"},
        ConversionCase{"PrivateUseIn936", 936, "\xEE\x80\x80", "\xAA\xA1"},
        ConversionCase{"BoxDrawingIn950", 950, "\xE2\x95\x90", "\xF9\xF9"},
        ConversionCase{"NotAsciiInCodePage0", 0, "ab\xC3\xA9", "", 0xE9, 2},
        ConversionCase{"CyrillicIn1252", 1252, "x\xD0\x96", "", 0x416, 1},
        // iconv writes the backslash for the yen sign: a look-alike, refused.
        ConversionCase{"YenIn932", 932, "\xC2\xA5", "", 0xA5, 0},
        ConversionCase{"EuroIn932", 932, "\xE8\xA1\xA8\xE2\x82\xAC", "", 0x20AC, 1}),
    [](const testing::TestParamInfo<ConversionCase>& info) { return info.param.Name; });

TEST(KeshCodePages, UnknownCodePagesAreNamed) {
  EXPECT_THROW(ToCodePage("x", 12345), std::runtime_error);
  EXPECT_EQ(ToCodePage("x", 65001), "x");
}

TEST(KeshCodePages, DecodingReplacesWhatTheCodePageLacks) {
  // 0xAA is undefined in 1253; 0x82 0xA0 is a character in 932, 0x82 alone
  // at the end is half of one.
  EXPECT_EQ(FromCodePage("a\xAAz", 1253, "?"), "a?z");
  EXPECT_EQ(FromCodePage("\x82\xA0\x82", 932, "?"), "\xE3\x81\x82?");
  EXPECT_EQ(FromCodePage("caf\xE9", 0, "?"), "caf?");
}

TEST(KeshCodePages, FilesInACodePageAreReadAsUtf8) {
  EXPECT_EQ(DecodeFile("\xEF\xBB\xBFok", "utf-8"), "ok");
  EXPECT_EQ(DecodeFile("M\xF6", "CP1252"), "M\xC3\xB6");
  EXPECT_THROW(DecodeFile("\xAA", "cp1253"), std::runtime_error);
  EXPECT_THROW(DecodeFile("x", "latin1"), std::runtime_error);
  try {
    DecodeFile("\xEF\xBB\xBF" "ab\xFF", "utf-8");
    ADD_FAILURE() << "accepted";
  } catch (const EInvalidUtf8& error) {
    EXPECT_EQ(error.Offset, 5u) << "counted in the file, its byte-order mark included";
  }
}

TEST(KeshCodePages, Utf16FilesAreReadAsTheirByteOrderMarkSays) {
  using namespace std::string_literals;
  // "é😀" in both orders, the mark winning over the encoding named.
  EXPECT_EQ(DecodeFile("\xFF\xFE\xE9\x00\x3D\xD8\x00\xDE"s, "utf-8"), "\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(DecodeFile("\xFE\xFF\x00\xE9\xD8\x3D\xDE\x00"s, "cp1252"), "\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(DecodeFile("\xFF\xFE"s, "utf-8"), "");
  const struct {
    std::string Content;
    const char* Error;
  } refused[] = {
      {"o\0k\0"s, "UTF-16 without a byte-order mark"},
      {"\0o\0k"s, "UTF-16 without a byte-order mark"},
      {"\xFF\xFEo\0k"s, "of an odd length, 5 bytes"},
      {"\xFF\xFE\x00\xDCk\0"s, "byte 2 starts half a character (a lone surrogate 0xDC00)"},
      {"\xFF\xFE\x3D\xD8"s, "byte 2 starts half a character (a lone surrogate 0xD83D)"},
  };
  for (const auto& bad : refused) {
    try {
      DecodeFile(bad.Content, "utf-8");
      ADD_FAILURE() << "accepted " << bad.Error;
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find(bad.Error), std::string::npos) << error.what();
    }
  }
}

TEST(KeshCodePages, WindowsCodePagesAndLanguages) {
  for (uint32_t codePage : {874u, 932u, 936u, 949u, 950u, 1250u, 1258u})
    EXPECT_TRUE(IsWindowsAnsiCodePage(codePage)) << codePage;
  for (uint32_t codePage : {0u, 437u, 850u, 1249u, 1259u, 65001u})
    EXPECT_FALSE(IsWindowsAnsiCodePage(codePage)) << codePage;
  for (uint32_t id : {0x0409u, 0x0007u, 0x0411u, 0x0804u, 0x7C04u, 0x0C0Au})
    EXPECT_TRUE(IsWindowsLanguageId(id)) << id;
  for (uint32_t id : {0x0000u, 0x0400u, 0x0055u, 0x10409u, 0x03FFu})
    EXPECT_FALSE(IsWindowsLanguageId(id)) << id;
}

std::string ReadSource(const std::string& relative) {
  const std::string source = __FILE__;
  std::ifstream file(source.substr(0, source.rfind("tests/unit/")) + relative);
  std::stringstream content;
  content << file.rdbuf();
  return content.str();
}

// The documented table is this one: README's rows and kesh(1)'s entries.
TEST(KeshLoaderMessages, TheDocumentationListsTheTable) {
  const std::string readme = ReadSource("tools/kesh/README.md");
  const std::string manual = ReadSource("tools/kesh/kesh.1");
  ASSERT_FALSE(readme.empty());
  uint32_t previous = 0;
  for (const TLoaderMessage& message : LoaderMessages) {
    EXPECT_GT(uint32_t(message.Id), previous) << "in identifier order";
    previous = message.Id;
    EXPECT_EQ(FindLoaderMessage(message.Id), &message);
    EXPECT_EQ(message.Formatted, message.Placeholders > 0) << message.Name;
    const std::string row = "| " + std::to_string(message.Id) + " | `" + message.Name + "` | " +
                            message.Use + " | " + message.When + " | " +
                            (*message.Fills ? message.Fills : "none: shown as written") + " |\n";
    EXPECT_NE(readme.find(row), std::string::npos) << row;
    const std::string entry =
        ".BR " + std::to_string(message.Id) + " \" \" " + message.Name + "\n";
    EXPECT_NE(manual.find(entry), std::string::npos) << entry;
  }
  EXPECT_EQ(FindLoaderMessage(0), nullptr);
  EXPECT_EQ(FindLoaderMessage(150), nullptr);
}

}  // namespace
