// kesh's two text formats: the messages text file (escapes, identifiers,
// errors naming the line) with the block it becomes, and the installer
// description (sections, keys, numbers, files it names).

#include <gtest/gtest.h>

#include "ErrorText.h"

#include <map>
#include <stdexcept>

#include "messages/Msgs.h"
#include "tools/kesh/pack/Description.h"
#include "tools/kesh/pack/MessagesFile.h"

namespace {

// The texts of a messages file as stored in code page 1252.
std::vector<std::string> StoredTexts(const std::string& content) {
  // Parsing and encoding both run here, so a test sees the stored bytes: a character typed as
  // UTF-8 becomes its single byte in code page 1252, while a byte written as \xHH is kept as
  // given.
  return EncodeMessages(ParseMessagesText(content, "en.txt"), 1252, "en.txt", "");
}

TEST(KeshMessagesText, ReadsIdentifiersEscapesAndComments) {
  const std::vector<std::string> texts = StoredTexts(
      "# a comment\n"
      "\n"
      "   \t\n"
      "0=first\r\n"
      "152=Line one\\nline two\\r\\t\\\\ %1 = 100%\n"
      "206=\\x41\\xe4\\xFF raw \xC3\xA4 # not a comment\n"
      "7=\n"
      "8=  keeps  blanks  ");
  // The size does not depend on how many IDs the file gives: five are set here, not all in order,
  // and there is still a slot for each ID from 0 to 206.
  ASSERT_EQ(texts.size(), 207u);
  // This line ends in \r\n, and the \r must not become part of the text.
  EXPECT_EQ(texts[0], "first");
  // Only the first = splits the line, so the later one stays in the text. The placeholder and the
  // lone % pass through untouched, as filling happens only when a message is formatted.
  EXPECT_EQ(texts[152], "Line one\nline two\r\t\\ %1 = 100%");
  // Hex digits may be in either case. The raw bytes C3 A4 and the escape \xe4 end as the same byte
  // E4, and a # after the = is ordinary text.
  EXPECT_EQ(texts[206], "A\xE4\xFF raw \xE4 # not a comment");
  EXPECT_EQ(texts[7], "");
  // Blanks at both ends belong to the text, and the last line needs no line break.
  EXPECT_EQ(texts[8], "  keeps  blanks  ");
  EXPECT_EQ(texts[1], "");
}

// Content is a C string and ends at its first zero byte, so a file holding such a byte needs a
// test of its own.
struct TextError {
  const char* Content;
  const char* Error;
};

class KeshMessagesTextError : public testing::TestWithParam<TextError> {};

TEST_P(KeshMessagesTextError, NamesTheFileLineAndColumn) {
  // The whole message is compared, so rewording one in the parser means changing its case too.
  // GetParam is static, which is why the lambda captures nothing.
  EXPECT_EQ(ErrorOf([] { ParseMessagesText(GetParam().Content, "de.txt"); }), GetParam().Error);
}

// Lines and columns count from 1, empty lines are counted, and a column is a character, not a
// byte: in the case with two-byte characters the backslash is the fifth byte but stands in column
// 4. A bad ID is reported at the start of its line, a bad escape at its backslash, so "5=ab\xg0"
// gives column 5.
INSTANTIATE_TEST_SUITE_P(
    Files, KeshMessagesTextError,
    testing::Values(
        TextError{"1=a\n207=b\n",
                  "de.txt:2:1: message ID 207 is outside 0 to 206, the messages the loader has"},
        TextError{"1=a\n\nx=b\n", "de.txt:3:1: expected ID=text with a decimal ID, got \"x\": "
                                  "write the message's number from 0 to 206, then = and the text"},
        TextError{"-1=a\n", "de.txt:1:1: expected ID=text with a decimal ID, got \"-1\": write "
                            "the message's number from 0 to 206, then = and the text"},
        TextError{" 1=a\n", "de.txt:1:1: expected ID=text with a decimal ID, got \" 1\": write "
                            "the message's number from 0 to 206, then = and the text"},
        TextError{"no equals sign\n", "de.txt:1:1: expected ID=text: start a comment with #"},
        TextError{"5=a\n5=b\n",
                  "de.txt:2:1: message 5 is already given on line 1: give each message once"},
        TextError{"5=a\\q\n", "de.txt:1:4: unknown escape \\q: write \\\\ for a backslash (the escapes are \\n, \\r, \\t, \\\\ and \\xHH)"},
        // The escape named whole, a character of two bytes.
        TextError{"5=\xC3\xA4\\\xC3\xA4\n", "de.txt:1:4: unknown escape \\\xC3\xA4: write \\\\ for a backslash (the escapes are \\n, \\r, \\t, \\\\ and \\xHH)"},
        TextError{"5=a\\\n", "de.txt:1:4: a backslash ends the line: write \\\\ for a backslash (the escapes are \\n, \\r, \\t, \\\\ and \\xHH)"},
        TextError{"5=\\x4\n", "de.txt:1:3: \\x needs two hexadecimal digits: \\x41 is the byte "
                              "0x41, say"},
        TextError{"5=ab\\xg0\n", "de.txt:1:5: \\x needs two hexadecimal digits: \\x41 is the "
                                 "byte 0x41, say"},
        TextError{"5=\\x00\n",
                  "de.txt:1:3: \\x00 is a zero byte, which would end the text: leave it out"}));

TEST(KeshMessagesText, ZeroByteInALineIsRefused) {
  // The length 10 is needed because a string built from the literal alone would stop at the zero
  // byte, after "2=b". That byte is the fourth of its line, hence column 4.
  EXPECT_EQ(ErrorOf([] { ParseMessagesText(std::string("1=a\n2=b\0c\n", 10), "x.txt"); }),
            "x.txt:2:4: the line holds a zero byte: remove it (a text cannot hold one)");
}

TEST(KeshMessagesData, BlockLoadsIntoTheTable) {
  std::vector<std::string> texts(207);
  texts[0] = "zero";
  texts[152] = "Install %1?";
  texts[206] = "last";
  const std::vector<uint8_t> block = BuildMessagesData(texts);
  // The header takes 80 bytes, each of the 207 texts ends in one zero byte, and the three texts
  // given add 4, 11 and 4 characters: 306 bytes in all.
  EXPECT_EQ(block.size(), 80u + 207 + 4 + 11 + 4);
  EXPECT_EQ(MessagesDamageOf(block.data(), uint32_t(block.size())), "");
  // The loader must accept what the diagnosis has just passed, so a change to the block's layout
  // has to reach the builder, the diagnosis and the loader together.
  LoadMessages(block.data(), uint32_t(block.size()));
  EXPECT_STREQ(MessageTable[0].CStr(), "zero");
  EXPECT_STREQ(MessageTable[206].CStr(), "last");
  // msgPromptText selects ID 152, the one text here that has a placeholder.
  EXPECT_STREQ(FormatMessageId1(msgPromptText, Text("X")).CStr(), "Install X?");
  // The table outlives this test, so texts left in it would be visible to tests that run later in
  // the same process.
  ClearMessages();
}

TEST(KeshMessagesData, DiagnosisNamesTheFirstFailingCheck) {
  // Each text is one letter and its zero byte, so the block is 80 + 207 * 2 = 494 bytes long, the
  // size named in a message below.
  const std::vector<uint8_t> good = BuildMessagesData(std::vector<std::string>(207, "t"));
  auto diagnose = [](std::vector<uint8_t> block) {
    return MessagesDamageOf(block.data(), uint32_t(block.size()));
  };
  std::vector<uint8_t> block = good;
  block[40] = 'x';
  EXPECT_EQ(diagnose(block), "identification byte 40 is wrong");
  block = good;
  // Offset 64 is the low byte of the little-endian count, so this one byte turns 207 into 206.
  block[64] = 206;
  EXPECT_EQ(diagnose(block), "MessageCount is 206, not 207");
  block = good;
  block[72] ^= 1;
  EXPECT_EQ(diagnose(block), "MessagesTotalSizeNot is not the complement of MessagesTotalSize");
  block = good;
  // The added byte also upsets the CRC, which covers everything after the header. The size is what
  // gets named because it is checked earlier.
  block.push_back(0);
  EXPECT_EQ(diagnose(block), "MessagesTotalSize is 494 but the block is 495 bytes long");
  block = good;
  // Letters sit at even offsets and zero bytes at odd ones, so byte 100 is the letter of text 10.
  // The block still splits into 207 texts, and only the CRC is wrong.
  block[100] ^= 1;
  EXPECT_EQ(diagnose(block), "MessagesCrc does not match the texts");
  // The copied header still claims 494 bytes, so this also shows that the minimum length is tested
  // before the sizes are compared.
  EXPECT_EQ(diagnose(std::vector<uint8_t>(good.begin(), good.begin() + 80)),
            "the block is 80 bytes long, not more than 80");
  // 206 texts with a consistent header: only the split into texts fails.
  const std::vector<uint8_t> short206 = BuildMessagesData(std::vector<std::string>(206, "t"));
  // The builder writes 207 as the count even when given 206 texts; otherwise the count check would
  // answer first.
  EXPECT_EQ(diagnose(short206), "the block holds only 206 texts, not 207");
}

// --- The description ------------------------------------------------------------

class KeshDescription : public testing::Test {
protected:
  // The parser reaches files only through this callback, which serves them from Files, so no test
  // touches the disk.
  TSetupDescription Parse(const std::string& content) {
    return ParseDescription(content, "setup.ini", [this](const std::string& name) {
      // The name is recorded before the lookup, so a request for a missing file is recorded too.
      Requested.push_back(name);
      const auto found = Files.find(name);
      // The parser catches this and puts the position of the file name in front, as in
      // "setup.ini:2:10: cannot open missing.txt".
      if (found == Files.end()) throw std::runtime_error("cannot open " + name);
      return found->second;
    });
  }
  std::string ErrorOfParse(const std::string& content) {
    return ErrorOf([&] { Parse(content); });
  }

  // The length 3 keeps the zero byte inside blob.bin. A test may add files before it parses; each
  // test gets a fresh fixture, so additions do not carry over.
  std::map<std::string, std::string> Files = {{"en.txt", "152=Install %1?\n"},
                                              {"blob.bin", std::string("\x01\0\x02", 3)}};
  std::vector<std::string> Requested;
};

TEST_F(KeshDescription, ReadsEveryKey) {
  const TSetupDescription setup = Parse(
      "# comment\n"
      "; another comment\n"
      "[Setup]\r\n"
      "PromptName = My Program; not a comment # nor this\n"
      "NoStartupPrompt=1\n"
      "LanguageDetection=0xFF\n"
      "LanguageEntryCount=-3\n"
      "\n"
      "[Language]\n"
      "Name=English\n"
      "LanguageId=0x0409\n"
      "CodePage=1252\n"
      "Messages=en.txt\n"
      "[ Language ]\n"
      "MessagesRaw=blob.bin\n");
  // Blanks around the = are dropped, and ; or # starts a comment only at the start of a line, not
  // inside a value.
  EXPECT_EQ(setup.PromptName, "My Program; not a comment # nor this");
  EXPECT_TRUE(setup.NoStartupPrompt);
  EXPECT_EQ(setup.LanguageDetection, 255);
  // The optional tells a count that was given, even a negative one, from a key that is absent.
  ASSERT_TRUE(setup.LanguageEntryCount.has_value());
  EXPECT_EQ(*setup.LanguageEntryCount, -3);
  // "[ Language ]" with inner blanks opens a section like "[Language]", and each such section adds
  // one language.
  ASSERT_EQ(setup.Languages.size(), 2u);
  EXPECT_EQ(setup.Languages[0].Name, "English");
  EXPECT_EQ(setup.Languages[0].LanguageId, 0x0409u);
  EXPECT_EQ(setup.Languages[0].CodePage, 1252u);
  std::vector<std::string> texts(207);
  texts[152] = "Install %1?";
  EXPECT_EQ(setup.Languages[0].MessagesData, BuildMessagesData(texts));
  EXPECT_EQ(setup.Languages[1].Name, "");
  EXPECT_EQ(setup.Languages[1].LanguageId, 0u);
  // MessagesRaw bytes are taken as they are: these three could not pass as a messages block, which
  // must be longer than 80 bytes.
  EXPECT_EQ(setup.Languages[1].MessagesData, (std::vector<uint8_t>{1, 0, 2}));
  // Each file is asked for once, in the order of the sections.
  EXPECT_EQ(Requested, (std::vector<std::string>{"en.txt", "blob.bin"}));
}

TEST_F(KeshDescription, DefaultsWithoutASetupSection) {
  const TSetupDescription setup = Parse("[Language]\nMessages=en.txt\n");
  EXPECT_EQ(setup.PromptName, "");
  EXPECT_FALSE(setup.NoStartupPrompt);
  EXPECT_EQ(setup.LanguageDetection, 0);
  EXPECT_FALSE(setup.LanguageEntryCount.has_value());
  EXPECT_EQ(setup.Languages.size(), 1u);
  EXPECT_TRUE(Parse("").Languages.empty());
}

struct DescriptionError {
  const char* Content;
  const char* Error;
};

// KeshDescription is already a testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class KeshDescriptionError : public KeshDescription,
                             public testing::WithParamInterface<DescriptionError> {};

TEST_P(KeshDescriptionError, NamesTheLineAndColumn) {
  EXPECT_EQ(ErrorOfParse(GetParam().Content), GetParam().Error);
}

INSTANTIATE_TEST_SUITE_P(
    Descriptions, KeshDescriptionError,
    testing::Values(
        DescriptionError{"PromptName=x\n", "setup.ini:1:1: \"PromptName\" comes before any "
                                            "section: put it under [Setup] or [Language]"},
        DescriptionError{"[Setup]\n[Files]\n", "setup.ini:2:1: unknown section [Files]: the "
                                                 "sections are [Setup] and [Language]"},
        DescriptionError{"[Setup\n", "setup.ini:1:7: a section name must end with ]: "
                                        "write [Setup] or [Language]"},
        DescriptionError{"[Setup]\n[Setup]\n", "setup.ini:2:1: a second [Setup] section: one "
                                                  "holds all its keys"},
        DescriptionError{"[Setup]\nPrompt=x\n", "setup.ini:2:1: unknown key \"Prompt\" in "
                         "[Setup] (it takes PromptName, NoStartupPrompt, LanguageDetection and "
                         "LanguageEntryCount)"},
        DescriptionError{"[Setup]\njust text\n",
                         "setup.ini:2:1: expected Key=Value, a [Section] or a # comment"},
        DescriptionError{"[Setup]\nPromptName=a\nPromptName=b\n",
                         "setup.ini:3:1: \"PromptName\" is given twice in this section: keep one"},
        DescriptionError{"[Setup]\nNoStartupPrompt=2\n", "setup.ini:2:17: 2 is above 1"},
        DescriptionError{"[Setup]\nLanguageDetection=256\n", "setup.ini:2:19: 256 is above 255"},
        DescriptionError{"[Setup]\nLanguageDetection=0x\n",
                         "setup.ini:2:19: \"0x\" is not a number (decimal, or hexadecimal after 0x)"},
        DescriptionError{"[Setup]\nLanguageEntryCount=2147483648\n",
                         "setup.ini:2:20: 2147483648 is above 2147483647"},
        DescriptionError{"[Language]\nLanguageId=0x100000000\nMessages=en.txt\n",
                         "setup.ini:2:12: 0x100000000 is above 4294967295"},
        DescriptionError{"[Language]\nCodePage=12a\n",
                         "setup.ini:2:10: \"12a\" is not a number (decimal, or hexadecimal after 0x)"},
        DescriptionError{"[Language]\nName=x\n[Language]\nMessages=en.txt\n",
                         "setup.ini:1:1: this [Language] section has neither Messages nor "
                         "MessagesRaw: name its messages file with Messages=FILE"},
        DescriptionError{"[Language]\nMessages=en.txt\nMessagesRaw=blob.bin\n",
                         "setup.ini:3:1: give either Messages or MessagesRaw, not both"},
        DescriptionError{"[Language]\nMessages=\n", "setup.ini:2:10: Messages needs a file name"},
        DescriptionError{"[Language]\nMessages=missing.txt\n",
                         "setup.ini:2:10: cannot open missing.txt"},
        DescriptionError{"[Language]\nCodePage=12345\nMessages=en.txt\n",
                         "setup.ini:2:10: CodePage 12345 is unknown to the C library's iconv, so kesh "
                         "cannot write texts in it"},
        DescriptionError{"[Language]\nMessages=en.txt\nMessagesEncoding=ebcdic\n",
                         "setup.ini:3:18: MessagesEncoding \"ebcdic\" is not utf-8 or cp and a code "
                         "page number (cp1252, say)"},
        DescriptionError{"[Language]\nMessagesRaw=blob.bin\nMessagesEncoding=cp1252\n",
                         "setup.ini:3:1: MessagesEncoding is for a Messages file, not for "
                         "MessagesRaw: remove it"},
        DescriptionError{"[Setup]\nPromptName=\xC3\xA9\n[Language]\nMessages=en.txt\n",
                         "setup.ini:2:12: U+00E9 '\xC3\xA9' is not ASCII, the only characters of "
                         "code page 0 (any) (language \"\")"},
        DescriptionError{"[Language]\nName=caf\xE9\nMessages=en.txt\n",
                         "setup.ini:2:9: byte 0xE9 is not valid UTF-8: save the description "
                         "as UTF-8, or as UTF-16 with a byte-order mark"},
        DescriptionError{"[Language]\nLocale=de\n",
                         "setup.ini:2:1: unknown key \"Locale\" in [Language] (it takes "
                         "Name, LanguageId, CodePage, Messages, MessagesRaw and MessagesEncoding)"}));

TEST_F(KeshDescription, ErrorsInAMessagesFileNameThatFile) {
  Files["bad.txt"] = "1=ok\n2=\\z\n";
  // The position is that of the backslash inside bad.txt, not of the Messages key that names the
  // file, unlike the error for a file that cannot be opened.
  EXPECT_EQ(ErrorOfParse("[Language]\nMessages=bad.txt\n"), "bad.txt:2:3: unknown escape \\z: write \\\\ for a backslash (the escapes are \\n, \\r, \\t, \\\\ and \\xHH)");
}

}  // namespace
