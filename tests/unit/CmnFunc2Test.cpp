// The portable parts of CmnFunc2: the final-period rule of shown error
// texts and the hexadecimal locale text of the language fall-back.

#include <gtest/gtest.h>

#include <string>

#include "support/CmnFunc2.h"

namespace {

std::string Str(const Text& text) { return std::string(text.Data(), text.Length()); }

TEST(CmnFunc2, AddFinalPeriodByTheLastByte) {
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

TEST(CmnFunc2, ParseLocaleTextAcceptsHexadecimalDigitsOnly) {
  const struct {
    const char* text;
    uint16_t expected;
  } cases[] = {
      {"00000409", 0x0409}, {"0409", 0x0409},  {"409", 0x0409},    {"0x409", 0},
      {"04 09", 0},         {" 0409", 0},      {"0409 ", 0},       {"", 0},
      {"123456789", 0},     {"00000000000807", 0x0807},            {"FFFFFFFF", 0xFFFF},
      {"1234abcd", 0xABCD}, {"0000041G", 0},   {"-409", 0},        {"0", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseLocaleText(c.text), c.expected);
  }
}

}  // namespace
