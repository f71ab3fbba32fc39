// Reading setup records from a compressed block: each string as a signed
// 32-bit length and its bytes, then the fixed part verbatim.
// Raises what the block reader raises, and ECompressDataError for a
// negative string length.
#pragma once

#include "data/Compress.h"
#include "data/Struct.h"

void ReadSetupRecord(TCompressedBlockReader& reader, Text* strings, uint32_t stringCount,
                     uint8_t* fixed, uint32_t fixedLength);

template <typename Record>
void ReadSetupRecord(TCompressedBlockReader& reader, Record& record) {
  ReadSetupRecord(reader, record.Strings, Record::StringCount, record.Fixed, Record::FixedLength);
}
