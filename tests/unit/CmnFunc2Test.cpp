// The portable part of CmnFunc2: the hexadecimal locale text of the
// language fall-back.

#include <gtest/gtest.h>

#include "support/CmnFunc2.h"

namespace {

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
