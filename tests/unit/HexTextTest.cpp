// The tools' one hex form: numbers for messages, byte texts there and back,
// and the byte texts refused.

#include "tools/HexText.h"

#include <gtest/gtest.h>

namespace {

// Checks the conversion of numbers to uppercase digits of a least width, of bytes to lowercase
// digit pairs, and of pairs in either case back to bytes. The reader tells success by its return
// value and leaves its output empty on refusal. The tests that read pairs back put old text in
// that output first, so a reader that appends or leaves it alone fails.
struct NumberCase {
  uint32_t Value;
  int MinDigits;
  const char* Digits;
};

TEST(HexText, NumbersArePaddedToTheLeastDigitsAndNeverCut) {
  const NumberCase cases[] = {
      {0, 1, "0"},           {0, 4, "0000"},         {0x1F, 2, "1F"},
      {0xA, 2, "0A"},        {0x409, 4, "0409"},     {0x12345, 4, "12345"},
      {0xABCD, 8, "0000ABCD"}, {0xFFFFFFFFu, 1, "FFFFFFFF"}, {0x10FFFF, 4, "10FFFF"},
  };
  for (const NumberCase& c : cases) {
    EXPECT_EQ(HexDigits(c.Value, c.MinDigits), c.Digits) << c.Value;
    EXPECT_EQ(HexNumber(c.Value, c.MinDigits), std::string("0x") + c.Digits) << c.Value;
  }
}

TEST(HexText, EveryByteGoesThereAndBack) {
  std::string all;
  // The counter is an int because a uint8_t would wrap from 255 to 0 and never end the loop.
  for (int byte = 0; byte < 256; ++byte) all += char(byte);
  const std::string hex = HexOf(all);
  ASSERT_EQ(hex.size(), 512u);
  EXPECT_EQ(hex.substr(0, 6), "000102");
  // Two digits a byte: offset 506 of 512 leaves six digits, the bytes 253 to 255.
  EXPECT_EQ(hex.substr(506), "fdfeff");
  std::string back = "stale";
  ASSERT_TRUE(BytesOfHex(hex, back));
  EXPECT_EQ(back, all);
}

TEST(HexText, ReadsEitherCaseAndRefusesWhatIsNoPairOfDigits) {
  struct ReadCase {
    const char* Hex;
    bool Read;
    std::string Bytes;
  };
  const ReadCase cases[] = {
      {"", true, ""},
      {"4b65", true, "Ke"},
      {"4B65", true, "Ke"},
      {"00ff", true, std::string("\0\xff", 2)},
      {"4b6", false, ""},   // odd length
      {"4g", false, ""},    // no digit
      {"4b 6", false, ""},  // a blank inside
      {"0x4b", false, ""},  // no prefix is taken
      {"-1", false, ""},
  };
  for (const ReadCase& c : cases) {
    std::string bytes = "stale";
    EXPECT_EQ(BytesOfHex(c.Hex, bytes), c.Read) << c.Hex;
    EXPECT_EQ(bytes, c.Bytes) << c.Hex;
  }
}

}  // namespace
