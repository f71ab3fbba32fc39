// CRC-32 and the call-instruction transform against known vectors.

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "data/CallTransform.h"
#include "support/Base.h"
#include "support/Crc32.h"
#include "tests/unit/Crc32Reference.h"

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
      const uint32_t value = ReadLE32(&buffer[i - 4]);
      WriteLE32(&buffer[i - 4], encode ? value + uint32_t(i) : value - uint32_t(i));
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

// The folded and the eight-byte steps start at any alignment and leave any
// remainder: every length up to 300 at every offset, and a few long buffers.
TEST(Crc32, MatchesTheBitAtATimeDefinitionAtEveryLengthAndAlignment) {
  ExpectTheBitAtATimeDefinition();
}

TEST(Crc32, PiecesOfEverySizeEqualTheWhole) {
  const std::vector<uint8_t> noise = NoiseBytes(3000, 11);
  const uint32_t whole = ReferenceCrc32(noise.data(), noise.size());
  for (size_t piece = 1; piece <= 33; ++piece) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t at = 0; at < noise.size(); at += piece)
      crc = ContinueCrc32(crc, noise.data() + at, std::min(piece, noise.size() - at));
    EXPECT_EQ(~crc, whole) << "pieces of " << piece;
  }
}

// Pieces of every small size and a few large ones, with opcodes dense
// enough that many instructions straddle a piece's end, against one pass.
TEST(CallTransform, PiecesGiveTheBytesOfOnePass) {
  uint32_t state = 999;
  auto next = [&state] { return state = state * 1103515245u + 12345u, uint8_t(state >> 16); };
  for (int density : {2, 5, 64}) {
    std::vector<uint8_t> plain(5000);
    for (uint8_t& byte : plain) byte = next() % density == 0 ? (next() & 1 ? 0xE8 : 0xE9) : next();
    for (bool encode : {true, false}) {
      std::vector<uint8_t> expected = plain;
      ConvertCallTargets(expected.data(), int32_t(expected.size()), encode);
      std::vector<size_t> pieces;
      for (size_t piece = 1; piece <= 20; ++piece) pieces.push_back(piece);
      for (size_t piece : {31, 64, 100, 1000, 4096, 4999, 5000, 6000}) pieces.push_back(piece);
      for (size_t piece : pieces) {
        std::vector<uint8_t> actual = plain;
        const int32_t size = int32_t(actual.size());
        int32_t from = 0;
        for (int32_t available = 0; available < size;) {
          available = std::min(size, available + int32_t(piece));
          const int32_t next = ConvertCallTargetsPart(actual.data(), from, available, encode);
          ASSERT_GE(next, from);
          ASSERT_LE(next, available);
          // What it calls final must already be the one-pass bytes.
          ASSERT_TRUE(std::equal(actual.begin(), actual.begin() + next, expected.begin()))
              << "piece " << piece << ", available " << available;
          from = next;
        }
        EXPECT_EQ(actual, expected) << "pieces of " << piece << ", density " << density;
      }
    }
  }
}

// A small window that slides over the buffer, given where it starts in
// the whole, gives the bytes of one pass: what each call calls final is
// moved out, the rest (an instruction not yet whole) moves to the front.
TEST(CallTransform, SlidingWindowGivesTheBytesOfOnePass) {
  uint32_t state = 4242;
  auto next = [&state] { return state = state * 1103515245u + 12345u, uint8_t(state >> 16); };
  std::vector<uint8_t> plain(7000);
  for (uint8_t& byte : plain) byte = next() % 3 == 0 ? (next() & 1 ? 0xE8 : 0xE9) : next();
  for (bool encode : {true, false}) {
    std::vector<uint8_t> expected = plain;
    ConvertCallTargets(expected.data(), int32_t(expected.size()), encode);
    for (size_t piece : {1, 4, 5, 6, 7, 64, 1000, 6999, 7000}) {
      std::vector<uint8_t> window(piece + 4), actual;
      uint32_t origin = 0;
      size_t held = 0, done = 0;
      while (done < plain.size()) {
        const size_t count = std::min(piece, plain.size() - done);
        std::copy_n(plain.begin() + long(done), count, window.begin() + long(held));
        done += count;
        held += count;
        const int32_t ready =
            ConvertCallTargetsPart(window.data(), 0, int32_t(held), encode, origin);
        ASSERT_LE(held - size_t(ready), 4u) << "piece " << piece;
        actual.insert(actual.end(), window.begin(), window.begin() + ready);
        std::copy(window.begin() + ready, window.begin() + long(held), window.begin());
        held -= size_t(ready);
        origin += uint32_t(ready);
      }
      actual.insert(actual.end(), window.begin(), window.begin() + long(held));
      EXPECT_EQ(actual, expected) << "pieces of " << piece << (encode ? ", encoding" : "");
    }
  }
}

// An instruction whose opcode is the last byte of one piece and whose
// operand is in the next is left for the next call.
TEST(CallTransform, InstructionSplitByAPieceWaitsForItsOperand) {
  std::vector<uint8_t> buffer = {0x90, 0x90, 0xE8, 0x10, 0x00, 0x00, 0x00, 0x90, 0x90};
  for (int32_t split = 3; split <= 6; ++split) {
    std::vector<uint8_t> actual = buffer;
    const int32_t from = ConvertCallTargetsPart(actual.data(), 0, split, true);
    EXPECT_LE(from, 2) << "split " << split;
    EXPECT_EQ(actual, buffer) << "nothing changed before the operand arrived";
    EXPECT_EQ(ConvertCallTargetsPart(actual.data(), from, 9, true), 7);
    EXPECT_EQ(actual[3], 0x10 + 7);
  }
}
