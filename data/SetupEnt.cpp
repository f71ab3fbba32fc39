// Reading setup records: the strings, each behind its signed length, then
// the fixed part. Owns nothing. Raises what the block reader raises, and
// ECompressDataError for a negative string length.

#include "data/SetupEnt.h"

namespace {

// A length comes from the data, so the text grows only with bytes that
// have actually arrived: a huge length in a short block fails on the
// block's end, not on an allocation.
constexpr uint32_t StringPieceSize = 65536;

Text ReadSetupString(TCompressedBlockReader& reader) {
  uint8_t lengthBytes[4];
  reader.ReadExact(lengthBytes, sizeof lengthBytes);
  const int32_t length = int32_t(ReadLE32(lengthBytes));
  if (length < 0)
    throw ECompressDataError(Text("Setup record string has a negative length (") +
                             Text::FromSigned(length) + Text(")"));
  Text value;
  uint32_t have = 0;
  while (have < uint32_t(length)) {
    const uint32_t left = uint32_t(length) - have;
    const uint32_t piece = left < StringPieceSize ? left : StringPieceSize;
    value.Resize(have + piece);
    reader.ReadExact(value.MutableData() + have, int32_t(piece));
    have += piece;
  }
  return value;
}

}  // namespace

void ReadSetupRecord(TCompressedBlockReader& reader, Text* strings, uint32_t stringCount,
                     uint8_t* fixed, uint32_t fixedLength) {
  for (uint32_t i = 0; i < stringCount; ++i) strings[i] = ReadSetupString(reader);
  reader.ReadExact(fixed, int32_t(fixedLength));
}
