// Files for the native tools and tests behind the loader's TCustomFile:
// TMemoryFile over a byte vector it owns, TSystemFile over an open file of
// the file seam. Both raise EFileError with a finished text.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "support/FileClass.h"
#include "tools/kesh/files/FileSystem.h"

class TMemoryFile : public TCustomFile {
public:
  explicit TMemoryFile(std::vector<uint8_t> bytes);
  uint64_t GetPosition() override;
  uint64_t GetSize() override;
  uint32_t Read(void* buffer, uint32_t count) override;
  void Seek(uint64_t offset) override;
  void Write(const void* buffer, uint32_t count) override;
  const std::vector<uint8_t>& Bytes() const { return Bytes_; }

private:
  std::vector<uint8_t> Bytes_;
  uint64_t Position_ = 0;
};

class TSystemFile : public TCustomFile {
public:
  using Mode = TFileHandle::Mode;
  TSystemFile(const std::string& path, Mode mode);  // raises EFileError naming the path
  uint64_t GetPosition() override;
  uint64_t GetSize() override;
  uint32_t Read(void* buffer, uint32_t count) override;
  void Seek(uint64_t offset) override;
  void Write(const void* buffer, uint32_t count) override;

private:
  TFileHandle File_;
};
