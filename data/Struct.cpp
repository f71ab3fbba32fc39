// The offset table's fields and the identification of the setup data.

#include "data/Struct.h"

#include <string.h>

const uint8_t LoaderOffsetTableSignature[12] = {0x72, 0x44, 0x6C, 0x50, 0x74, 0x53,
                                                0xCD, 0xE6, 0xD7, 0x7B, 0x0B, 0x2A};

const uint8_t SetupDataId[SetupDataIdSize] = "Tov Setup Setup Data (5.1.7)";

TLoaderOffsetTable TLoaderOffsetTable::Parse(const uint8_t* bytes) {
  TLoaderOffsetTable table;
  memcpy(table.Signature, bytes, 12);
  table.Version = ReadLE32(bytes + 12);
  table.TotalSize = ReadLE32(bytes + 16);
  table.ProgramOffset = ReadLE32(bytes + 20);
  table.ProgramSize = ReadLE32(bytes + 24);
  table.ProgramCrc = ReadLE32(bytes + 28);
  table.SetupDataOffset = ReadLE32(bytes + 32);
  table.FilesOffset = ReadLE32(bytes + 36);
  table.TableCrc = ReadLE32(bytes + 40);
  return table;
}

void TLoaderOffsetTable::Serialize(uint8_t* bytes) const {
  memcpy(bytes, Signature, 12);
  WriteLE32(bytes + 12, Version);
  WriteLE32(bytes + 16, TotalSize);
  WriteLE32(bytes + 20, ProgramOffset);
  WriteLE32(bytes + 24, ProgramSize);
  WriteLE32(bytes + 28, ProgramCrc);
  WriteLE32(bytes + 32, SetupDataOffset);
  WriteLE32(bytes + 36, FilesOffset);
  WriteLE32(bytes + 40, TableCrc);
}
