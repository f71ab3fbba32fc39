// TMemoryFile: a TCustomFile over bytes it owns, so that kesh and the tests
// hand the readers of data/ an installer held in memory. Built for kesh and
// the tests only, never into the loader. Raises EFileError.
#pragma once

#include <stdint.h>

#include <vector>

#include "support/FileClass.h"

class TMemoryFile : public TCustomFile {
public:
  explicit TMemoryFile(std::vector<uint8_t> bytes);
  uint64_t GetPosition() override;
  uint64_t GetSize() override;
  uint32_t Read(void* buffer, uint32_t count) override;
  // Any position; reads there give nothing, a write fills the gap with zeros.
  void Seek(uint64_t offset) override;
  // Raises EFileError 29 (ERROR_WRITE_FAULT) beyond the addressable size.
  void Write(const void* buffer, uint32_t count) override;
  const std::vector<uint8_t>& Bytes() const { return Bytes_; }

private:
  std::vector<uint8_t> Bytes_;
  uint64_t Position_ = 0;  // any value; beyond the end nothing is read
};
