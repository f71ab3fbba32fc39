// The call-instruction transform, in place, in one pass or piece by piece.

#include "data/CallTransform.h"

#include <string.h>

#include "support/Base.h"

namespace {

// True when one of the eight bytes is 0xE8 or 0xE9 (the byte with its low
// bit cleared is 0xE8): the classic test for a zero byte after the XOR.
inline bool MayHoldOpcode(uint64_t word) {
  const uint64_t x = (word & 0xFEFEFEFEFEFEFEFEull) ^ 0xE8E8E8E8E8E8E8E8ull;
  return ((x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull) != 0;
}

}  // namespace

void ConvertCallTargets(uint8_t* buffer, int32_t size, bool encode) {
  ConvertCallTargetsPart(buffer, 0, size, encode);
}

int32_t ConvertCallTargetsPart(uint8_t* buffer, int32_t from, int32_t available, bool encode,
                               uint32_t origin) {
  // Positions available - 4 and later cannot hold a whole instruction yet.
  const int32_t end = available - 4;
  int32_t i = from;
  while (i < end) {
    // Most bytes are neither opcode: pass over eight at a time while all
    // eight positions are in range.
    uint64_t word;
    if (i + 8 <= end && (memcpy(&word, buffer + i, 8), !MayHoldOpcode(word))) {
      i += 8;
      continue;
    }
    if (buffer[i] != 0xE8 && buffer[i] != 0xE9) {
      ++i;
      continue;
    }
    i += 5;  // the operand is relative to the byte after the instruction
    uint8_t* operand = buffer + i - 4;
    const uint32_t value = ReadLE32(operand);
    const uint32_t position = origin + uint32_t(i);
    WriteLE32(operand, encode ? value + position : value - position);
  }
  return i;
}
