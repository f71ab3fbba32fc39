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
    const uint32_t crc =
        ContinueCrc32(ContinueCrc32(0xFFFFFFFFu, data, split), data + split, length - split);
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
        CallCase{"ExactlyFiveBytes",
                 {0xE8, 0x10, 0, 0, 0},
                 {0xE8, 0x15, 0, 0, 0},
                 {0xE8, 0x0B, 0, 0, 0}},
        CallCase{"FourBytesUnchanged", {0xE8, 0x10, 0, 0}, {0xE8, 0x10, 0, 0}, {0xE8, 0x10, 0, 0}},
        CallCase{
            "OpcodeTooLate", {0x90, 0xE8, 0, 0, 0}, {0x90, 0xE8, 0, 0, 0}, {0x90, 0xE8, 0, 0, 0}},
        CallCase{"SumWraps",
                 {0x90, 0x90, 0x90, 0xE8, 0xFF, 0xFF, 0xFF, 0xFF},
                 {0x90, 0x90, 0x90, 0xE8, 7, 0, 0, 0},
                 {0x90, 0x90, 0x90, 0xE8, 0xF7, 0xFF, 0xFF, 0xFF}},
        CallCase{"OperandBytesAreSkipped",
                 {0xE8, 0xE8, 0, 0, 0, 0, 0, 0, 0},
                 {0xE8, 0xED, 0, 0, 0, 0, 0, 0, 0},
                 {0xE8, 0xE3, 0, 0, 0, 0, 0, 0, 0}},
        CallCase{"JumpIsConverted",
                 {0xE9, 1, 0, 0, 0, 0x90},
                 {0xE9, 6, 0, 0, 0, 0x90},
                 {0xE9, 0xFC, 0xFF, 0xFF, 0xFF, 0x90}},
        CallCase{"ConditionalJumpLeftAlone",
                 {0x0F, 0x84, 0, 0, 0, 0, 0xE8, 0, 0, 0, 0},
                 {0x0F, 0x84, 0, 0, 0, 0, 0xE8, 0x0B, 0, 0, 0},
                 {0x0F, 0x84, 0, 0, 0, 0, 0xE8, 0xF5, 0xFF, 0xFF, 0xFF}}),
    [](const testing::TestParamInfo<CallCase>& info) { return info.param.Name; });

namespace {

// The transform one byte at a time, as it is defined.
void ReferenceConvert(std::vector<uint8_t>& buffer, bool encode) {
  const int32_t size = int32_t(buffer.size());
  for (int32_t i = 0; i < size - 4;) {
    if (buffer[i] == 0xE8 || buffer[i] == 0xE9) {
      i += 5;
      uint32_t value = uint32_t(buffer[i - 4]) | uint32_t(buffer[i - 3]) << 8 |
                       uint32_t(buffer[i - 2]) << 16 | uint32_t(buffer[i - 1]) << 24;
      value = encode ? value + uint32_t(i) : value - uint32_t(i);
      for (int k = 0; k < 4; ++k) buffer[i - 4 + k] = uint8_t(value >> (8 * k));
    } else {
      ++i;
    }
  }
}

}  // namespace

// Opcodes at every alignment and near the end, in buffers of every small
// size and a few larger ones, against the byte-at-a-time definition.
TEST(CallTransform, MatchesTheByteAtATimeDefinition) {
  uint32_t state = 12345;
  auto next = [&state] { return state = state * 1103515245u + 12345u, uint8_t(state >> 16); };
  for (size_t size : {0, 1, 4, 5, 8, 9, 12, 13, 16, 17, 31, 64, 1000, 4099}) {
    for (int density : {2, 8, 64}) {
      std::vector<uint8_t> plain(size);
      for (uint8_t& byte : plain)
        byte = next() % density == 0 ? (next() & 1 ? 0xE8 : 0xE9) : next();
      for (bool encode : {true, false}) {
        std::vector<uint8_t> expected = plain, actual = plain;
        ReferenceConvert(expected, encode);
        ConvertCallTargets(actual.data(), int32_t(actual.size()), encode);
        EXPECT_EQ(actual, expected) << "size " << size << ", density " << density;
      }
    }
  }
}
