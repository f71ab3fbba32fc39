// Files for the native tools and tests behind the loader's TCustomFile:
// TSystemFile over an open file of the file seam (the memory file is
// support/MemoryFile). Raises EFileError with a finished text.
#pragma once

#include <stdint.h>

#include <string>

#include "support/FileClass.h"
#include "tools/kesh/files/FileSystem.h"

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
