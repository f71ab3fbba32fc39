// The call-instruction transform, one pass in place.

#include "data/CallTransform.h"

#include "support/Base.h"

void ConvertCallTargets(uint8_t* buffer, int32_t size, bool encode) {
  if (size < 5) return;
  // Positions size - 4 and later cannot hold a whole instruction.
  for (int32_t i = 0; i < size - 4;) {
    if (buffer[i] != 0xE8 && buffer[i] != 0xE9) {
      ++i;
      continue;
    }
    i += 5;  // the operand is relative to the byte after the instruction
    uint8_t* operand = buffer + i - 4;
    const uint32_t value = ReadLE32(operand);
    WriteLE32(operand, encode ? value + uint32_t(i) : value - uint32_t(i));
  }
}
