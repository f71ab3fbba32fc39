// CRC-32 and the call-instruction transform against known vectors.

#include <gtest/gtest.h>

#include <vector>

#include "data/CallTransform.h"
#include "data/Crc32.h"

TEST(Crc32, KnownVectors) {
  EXPECT_EQ(ComputeCrc32("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(ComputeCrc32("abc", 3), 0x352441C2u);
  EXPECT_EQ(ComputeCrc32("", 0), 0u);
  // Table entry 1 is the register after one zero byte from register 0... a
  // register of 0 run over the byte 0x01 lands exactly on entry 1.
  const uint8_t one = 1;
  EXPECT_EQ(ContinueCrc32(0, &one, 1), 0x77073096u);
}

TEST(Crc32, ContinueWithNoBytesKeepsTheRegister) {
  EXPECT_EQ(ContinueCrc32(0x12345678u, nullptr, 0), 0x12345678u);
}

TEST(Crc32, PiecesEqualTheWhole) {
  const char data[] = "The quick brown fox jumps over the lazy dog";
  const int32_t length = sizeof data - 1;
  for (int32_t split = 0; split <= length; ++split) {
    const uint32_t crc = ContinueCrc32(ContinueCrc32(0xFFFFFFFFu, data, split), data + split,
                                       length - split);
    EXPECT_EQ(~crc, 0x414FA339u) << "split at " << split;
  }
}

struct CallCase {
  const char* Name;
  std::vector<uint8_t> Plain;
  std::vector<uint8_t> Encoded;
  std::vector<uint8_t> Decoded;  // Plain run through the decode direction
};

class CallTransformTest : public testing::TestWithParam<CallCase> {};

TEST_P(CallTransformTest, EncodesAndDecodes) {
  const CallCase& c = GetParam();
  std::vector<uint8_t> buffer = c.Plain;
  ConvertCallTargets(buffer.data(), int32_t(buffer.size()), true);
  EXPECT_EQ(buffer, c.Encoded);
  ConvertCallTargets(buffer.data(), int32_t(buffer.size()), false);
  EXPECT_EQ(buffer, c.Plain) << "decoding the encoded bytes restores them";
  buffer = c.Plain;
  ConvertCallTargets(buffer.data(), int32_t(buffer.size()), false);
  EXPECT_EQ(buffer, c.Decoded);
}

INSTANTIATE_TEST_SUITE_P(
    Vectors, CallTransformTest,
    testing::Values(
        CallCase{"CallWithNops",
                 {0xE8, 0, 0, 0, 0, 0x90, 0x90, 0x90, 0x90, 0x90},
                 {0xE8, 5, 0, 0, 0, 0x90, 0x90, 0x90, 0x90, 0x90},
                 {0xE8, 0xFB, 0xFF, 0xFF, 0xFF, 0x90, 0x90, 0x90, 0x90, 0x90}},
        CallCase{"ExactlyFiveBytes", {0xE8, 0x10, 0, 0, 0}, {0xE8, 0x15, 0, 0, 0}, {0xE8, 0x0B, 0, 0, 0}},
        CallCase{"FourBytesUnchanged", {0xE8, 0x10, 0, 0}, {0xE8, 0x10, 0, 0}, {0xE8, 0x10, 0, 0}},
        CallCase{"OpcodeTooLate", {0x90, 0xE8, 0, 0, 0}, {0x90, 0xE8, 0, 0, 0}, {0x90, 0xE8, 0, 0, 0}},
        CallCase{"SumWraps",
                 {0x90, 0x90, 0x90, 0xE8, 0xFF, 0xFF, 0xFF, 0xFF},
                 {0x90, 0x90, 0x90, 0xE8, 7, 0, 0, 0},
                 {0x90, 0x90, 0x90, 0xE8, 0xF7, 0xFF, 0xFF, 0xFF}},
        CallCase{"OperandBytesAreSkipped",
                 {0xE8, 0xE8, 0, 0, 0, 0, 0, 0, 0},
                 {0xE8, 0xED, 0, 0, 0, 0, 0, 0, 0},
                 {0xE8, 0xE3, 0, 0, 0, 0, 0, 0, 0}},
        CallCase{"JumpIsConverted", {0xE9, 1, 0, 0, 0, 0x90}, {0xE9, 6, 0, 0, 0, 0x90},
                 {0xE9, 0xFC, 0xFF, 0xFF, 0xFF, 0x90}},
        CallCase{"ConditionalJumpLeftAlone",
                 {0x0F, 0x84, 0, 0, 0, 0, 0xE8, 0, 0, 0, 0},
                 {0x0F, 0x84, 0, 0, 0, 0, 0xE8, 0x0B, 0, 0, 0},
                 {0x0F, 0x84, 0, 0, 0, 0, 0xE8, 0xF5, 0xFF, 0xFF, 0xFF}}),
    [](const testing::TestParamInfo<CallCase>& info) { return info.param.Name; });
