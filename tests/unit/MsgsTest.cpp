// The messages data block (its checks and the damage each one names, what
// a failed load leaves in the table) and the filling of placeholders.

#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "messages/Msgs.h"
#include "messages/MsgsWriter.h"
#include "support/Crc32.h"

namespace {

using Block = std::vector<uint8_t>;

// Sizes, complement and CRC made right for the block's current length.
void Reseal(Block& block) {
  // The block must have at least its 80 header bytes, or the subtraction for the CRC would wrap
  // around. The CRC covers only what follows the header, so the size fields do not affect it.
  WriteLE32(block.data() + 68, uint32_t(block.size()));
  WriteLE32(block.data() + 72, ~uint32_t(block.size()));
  WriteLE32(block.data() + 76, ComputeCrc32(block.data() + 80, block.size() - 80));
}

Block MakeBlock(const std::vector<std::string>& texts) { return BuildMessagesData(texts); }

std::vector<std::string> NumberedTexts(const std::string& prefix, size_t count) {
  std::vector<std::string> texts;
  for (size_t i = 0; i < count; ++i) texts.push_back(prefix + std::to_string(i));
  return texts;
}

void Load(const Block& block) { LoadMessages(block.data(), uint32_t(block.size())); }

// The load fails with the loader's corrupted text and names `named`.
void ExpectCorrupt(const Block& block, const std::string& named) {
  // The block is loaded twice, with and without a damage to fill, so a caller that checks the
  // table afterwards sees the effect of both failed loads.
  TMessagesDamage damage;
  try {
    LoadMessages(block.data(), uint32_t(block.size()), &damage);
    // FAIL returns from this helper only; the calling test goes on to its next check.
    FAIL() << "the block was accepted";
  } catch (const Exception& error) {
    EXPECT_STREQ(error.Message().CStr(), SetupCorruptText);
    const Text text = MessagesDamageText(damage);
    EXPECT_EQ(std::string(text.Data(), text.Length()), named);
  }
  // Without a place for the damage the load fails the same way.
  try {
    Load(block);
    ADD_FAILURE() << "the block was accepted without a damage to fill";
  } catch (const Exception& error) {
    EXPECT_STREQ(error.Message().CStr(), SetupCorruptText);
  }
}

// Every test starts from a table holding "old 0" to "old 206", so a load
// that must not touch it can be seen not to.
class MessagesTest : public testing::Test {
protected:
  // This load also has to succeed for a test to mean anything, so a broken loader shows up in
  // every test of the fixture.
  void SetUp() override { Load(MakeBlock(NumberedTexts("old ", 207))); }
  void TearDown() override { ClearMessages(); }

  // The range excludes `to`, so 0 and 207 cover the whole table. The ASSERT stops at the first
  // wrong text instead of reporting up to 207 of them.
  void ExpectTable(const std::string& prefix, uint32_t from, uint32_t to) {
    for (uint32_t id = from; id < to; ++id)
      ASSERT_EQ(std::string(MessageTable[id].CStr()), prefix + std::to_string(id)) << "id " << id;
  }
};

// What a user reads when the block is damaged: the built-in English text,
// since no language's own texts could be loaded.
TEST_F(MessagesTest, ADamagedBlockRaisesTheBuiltInEnglishText) {
  Block block = MakeBlock(NumberedTexts("new ", 207));
  // Flipping a bit changes the byte whatever it held, so the identification cannot match.
  block[0] ^= 0x20;  // the identification's first character
  try {
    Load(block);
    FAIL() << "the block was accepted";
  } catch (const Exception& error) {
    // The sentence is written out instead of using SetupCorruptText, so a change to that constant
    // is noticed here.
    EXPECT_STREQ(error.Message().CStr(),
                 "The setup files are corrupted. Please obtain a new copy of the program.");
  }
  ExpectTable("old ", 0, 207);
}

TEST_F(MessagesTest, LoadReplacesEveryText) {
  Load(MakeBlock(NumberedTexts("new ", 207)));
  ExpectTable("new ", 0, 207);
}

TEST_F(MessagesTest, ShortestBlockHoldsEmptyTexts) {
  const Block block = MakeBlock(std::vector<std::string>(207));
  // Even an empty text takes its zero byte: 80 + 207 = 287.
  ASSERT_EQ(block.size(), 287u);
  Load(block);
  for (const Text& text : MessageTable) EXPECT_TRUE(text.Empty());
}

struct Damage {
  // Null for the generated cases, whose test names are made from their index instead.
  const char* Name;
  std::function<void(Block&)> Apply;
  std::string Named;  // what MessagesDamageText says
};

class DamagedBlockTest : public MessagesTest, public testing::WithParamInterface<Damage> {};

TEST_P(DamagedBlockTest, FailsNamingTheDamageAndLeavesTheTableAsItWas) {
  Block block = MakeBlock(NumberedTexts("new ", 207));
  // The header takes 80 bytes, "new " 207 * 4 = 828, the numbers 10 + 180 + 321 = 511 digits and
  // the zero bytes 207, together 1626. A different prefix would change the sizes in the expected
  // messages.
  ASSERT_EQ(block.size(), 1626u) << "the sizes the cases name";
  GetParam().Apply(block);
  ExpectCorrupt(block, GetParam().Named);
  // The header and CRC checks come before the first text is stored, so a block refused by any of
  // them changes nothing in the table.
  ExpectTable("old ", 0, 207);
}

std::vector<Damage> Damages() {
  // Except where a case calls Reseal, the header keeps its old values, and the damage named is the
  // first check that fails: a byte added or removed upsets the CRC as well, but the size is
  // reported. The count is read as signed, so the stored 0xFFFFFF31 is shown as -207.
  std::vector<Damage> cases = {
      {"Empty", [](Block& b) { b.clear(); }, "the block is 0 bytes long, not more than 80"},
      {"OneByte", [](Block& b) { b.resize(1); }, "the block is 1 bytes long, not more than 80"},
      // 80 bytes whose header claims exactly 80: only the length test stops it.
      {"HeaderAlone",
       [](Block& b) {
         b.resize(80);
         Reseal(b);
       },
       "the block is 80 bytes long, not more than 80"},
      {"IdentificationLetter", [](Block& b) { b[0] = 'k'; }, "identification byte 0 is wrong"},
      {"ComplementWrong", [](Block& b) { b[72] ^= 1; },
       "MessagesTotalSizeNot is not the complement of MessagesTotalSize"},
      {"OneByteLongerThanTotalSize", [](Block& b) { b.push_back(0); },
       "MessagesTotalSize is 1626 but the block is 1627 bytes long"},
      {"OneByteShorterThanTotalSize", [](Block& b) { b.pop_back(); },
       "MessagesTotalSize is 1626 but the block is 1625 bytes long"},
      {"Count206", [](Block& b) { WriteLE32(b.data() + 64, 206); },
       "MessageCount is 206, not 207"},
      {"Count208", [](Block& b) { WriteLE32(b.data() + 64, 208); },
       "MessageCount is 208, not 207"},
      {"CountNegative", [](Block& b) { WriteLE32(b.data() + 64, uint32_t(-207)); },
       "MessageCount is -207, not 207"},
      {"CrcWrong", [](Block& b) { b[76] ^= 0x80; }, "MessagesCrc does not match the texts"},
      {"TextByteFlipped", [](Block& b) { b[81] ^= 0x01; }, "MessagesCrc does not match the texts"},
      {"LastByteNotZeroWithRightCrc",
       [](Block& b) {
         // Without the Reseal the size check would stop this block first. With it, size,
         // complement and CRC all fit the 1627 bytes, and only the last byte is wrong.
         b.push_back('x');
         Reseal(b);
       },
       "the block's last byte is not zero"},
  };
  // Any one of the 37 zero bytes after the identification's text.
  for (int offset = 27; offset < 64; ++offset)
    cases.push_back({nullptr, [offset](Block& b) { b[size_t(offset)] = 1; },
                     "identification byte " + std::to_string(offset) + " is wrong"});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Messages, DamagedBlockTest, testing::ValuesIn(Damages()),
                         [](const testing::TestParamInfo<Damage>& info) {
                           // The number is the index in the whole list, not the byte's offset.
                           // Thirteen named cases come first, so IdentificationZero13 damages byte
                           // 27.
                           return info.param.Name ? std::string(info.param.Name)
                                                  : "IdentificationZero" +
                                                        std::to_string(info.index);
                         });

TEST_F(MessagesTest, MissingTextFailsAfterReplacingTheOnesBeforeIt) {
  ExpectCorrupt(MakeBlock(NumberedTexts("new ", 206)), "the block holds only 206 texts, not 207");
  // Texts are stored as they are found, so the shortage shows only after 206 of them have been
  // replaced. This is the one failure here that leaves a mixed table.
  ExpectTable("new ", 0, 206);
  EXPECT_STREQ(MessageTable[206].CStr(), "old 206");
}

TEST_F(MessagesTest, TextsBeyondTheLastAreIgnored) {
  std::vector<std::string> texts = NumberedTexts("new ", 208);
  // The block is accepted although a count of 208 is refused, because the builder writes 207
  // whatever number of texts it gets.
  Load(MakeBlock(texts));
  ExpectTable("new ", 0, 207);
}

TEST_F(MessagesTest, TextsKeepTheirBytes) {
  std::vector<std::string> texts(207);
  // The bytes above 0x7F and the backslash 0x5C must arrive unchanged: escapes and code pages play
  // no part in loading.
  texts[5] = "\xE4\xF6\xFC %1 \x81\x5C";
  Load(MakeBlock(texts));
  EXPECT_EQ(std::string(MessageTable[5].CStr()), texts[5]);
  EXPECT_EQ(MessageTable[5].Length(), texts[5].size());
}

TEST_F(MessagesTest, FormatBeforeAnyLoadIsEmpty) {
  // SetUp has already loaded texts, so they are cleared to get the state before any load.
  ClearMessages();
  const Text arg("x");
  EXPECT_TRUE(FormatMessageId1(msgPromptText, arg).Empty());
  EXPECT_TRUE(FormatMessageId(msgSystemErrorReport, nullptr, 0).Empty());
}

TEST_F(MessagesTest, FormatMessageIdFillsTheLoadedText) {
  std::vector<std::string> texts(207);
  texts[msgPromptText] = "This will install %1. Continue?";
  texts[msgSystemErrorReport] = "%1|%2|%3";
  Load(MakeBlock(texts));
  EXPECT_STREQ(FormatMessageId1(msgPromptText, Text("My Program")).CStr(),
               "This will install My Program. Continue?");
  const Text args[3] = {"Step failed", "4294967295", ""};
  // The empty third argument replaces %3 with nothing, which leaves the second bar at the end.
  EXPECT_STREQ(FormatMessageId(msgSystemErrorReport, args, 3).CStr(), "Step failed|4294967295|");
}

struct ExpandCase {
  const char* Template;
  const char* Result;
};

class ExpandWithTwoArgs : public testing::TestWithParam<ExpandCase> {};

TEST_P(ExpandWithTwoArgs, GivesTheResult) {
  const Text args[2] = {Text("A"), Text("B")};
  EXPECT_STREQ(ExpandPlaceholders(GetParam().Template, args, 2).CStr(), GetParam().Result);
}

// The scan goes left to right and takes one digit: "%12" is %1 followed by a 2. A double % gives
// one % that is not looked at again, so "%%1" stays "%1" while "%%%1" gives "%A". A number without
// an argument, such as %3 here, is kept as written.
INSTANTIATE_TEST_SUITE_P(Placeholders, ExpandWithTwoArgs,
                         testing::Values(ExpandCase{"%1-%2", "A-B"}, ExpandCase{"%2%1", "BA"},
                                         ExpandCase{"%3", "%3"}, ExpandCase{"%0", "%0"},
                                         ExpandCase{"100%", "100%"}, ExpandCase{"%%1", "%1"},
                                         ExpandCase{"%%%1", "%A"}, ExpandCase{"%12", "A2"},
                                         ExpandCase{"%x", "%x"}, ExpandCase{"", ""},
                                         ExpandCase{"%1%1 %", "AA %"}));

TEST(ExpandPlaceholders, WithoutArgumentsOnlyDoublePercentChanges) {
  // With a count of zero the null array is never read, as no placeholder has an argument to fetch.
  EXPECT_STREQ(ExpandPlaceholders("%1 %9 %% %0 %", nullptr, 0).CStr(), "%1 %9 % %0 %");
}

TEST(ExpandPlaceholders, AbsentTemplateGivesEmpty) {
  const Text arg("A");
  EXPECT_TRUE(ExpandPlaceholders(nullptr, &arg, 1).Empty());
}

TEST(ExpandPlaceholders, ArgumentsAreInsertedUnscanned) {
  const Text args[2] = {Text("50%2 %%"), Text("B")};
  // The %2 and %% brought in by the first argument stay as they are, so a user's text with a
  // percent sign cannot pull in another argument.
  EXPECT_STREQ(ExpandPlaceholders("[%1][%2]", args, 2).CStr(), "[50%2 %%][B]");
}

TEST(ExpandPlaceholders, NineArgumentsAreReachable) {
  Text args[9];
  // Each argument holds its own number, so the result shows which one was taken: %9 reads args[8],
  // the highest a single digit can reach.
  for (int i = 0; i < 9; ++i) args[i] = Text::FromSigned(i + 1);
  EXPECT_STREQ(ExpandPlaceholders("%9%8%1", args, 9).CStr(), "981");
}

}  // namespace
