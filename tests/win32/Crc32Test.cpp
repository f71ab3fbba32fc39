// The CRC-32 under Wine: the path this processor and system take (carry-
// less multiplication where SSE2 is run and PCLMULQDQ is there, else the
// tables) against the bitwise definition.

#include <gtest/gtest.h>

#include "tests/unit/Crc32Reference.h"

TEST(Crc32Test, MatchesTheBitAtATimeDefinitionAtEveryLengthAndAlignment) {
  ExpectTheBitAtATimeDefinition();
}
