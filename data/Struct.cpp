// The offset table's fields and the identification of the setup data.

#include "data/Struct.h"

#include <string.h>

// Splits the raw offset table into its fields and defines the byte patterns that mark the table
// and the setup data; Parse compares nothing, so the result can hold any values.
const uint8_t LoaderOffsetTableSignature[12] = {0x72, 0x44, 0x6C, 0x50, 0x74, 0x53,
                                                0xCD, 0xE6, 0xD7, 0x7B, 0x0B, 0x2A};

// The text takes 28 bytes and the language zero-fills the other 36, which belong to the id.
const uint8_t SetupDataId[SetupDataIdSize] = "Tov Setup Setup Data (5.1.7)";

// Needs 44 readable bytes at any alignment: the last read starts at 40 and ends at 43.
TLoaderOffsetTable TLoaderOffsetTable::Parse(const uint8_t* bytes) {
  TLoaderOffsetTable table;
  memcpy(table.Signature, bytes, sizeof table.Signature);
  table.Version = ReadLE32(bytes + VersionOffset);
  table.TotalSize = ReadLE32(bytes + TotalSizeOffset);
  table.ProgramOffset = ReadLE32(bytes + ProgramOffsetOffset);
  table.ProgramSize = ReadLE32(bytes + ProgramSizeOffset);
  table.ProgramCrc = ReadLE32(bytes + ProgramCrcOffset);
  table.SetupDataOffset = ReadLE32(bytes + SetupDataOffsetOffset);
  table.FilesOffset = ReadLE32(bytes + FilesOffsetOffset);
  table.TableCrc = ReadLE32(bytes + TableCrcOffset);
  return table;
}
