// The portable operations of TCustomFile: the whole read and its
// end-of-file error.

#include "support/FileClass.h"

TCustomFile::~TCustomFile() = default;

void TCustomFile::ReadFully(void* buffer, uint32_t count) {
  if (Read(buffer, count) != count) RaiseEndOfFile();
}

void TCustomFile::RaiseEndOfFile() {
  throw EFileError(FileErrorFallbackText(38), 38);  // ERROR_HANDLE_EOF
}

Text FileErrorFallbackText(uint32_t code) {
  return Text("File I/O error ") + Text::FromSigned(int32_t(code));
}
