// The file interface: TCustomFile, the abstract file with 64-bit positions
// that the readers of the installer data take, and EFileError, which
// carries the Windows error number. support/win32/FileClass.h has TFile.
#pragma once

#include "support/Base.h"

class EFileError : public Exception {
public:
  EFileError(Text message, uint32_t errorCode)
      : Exception(static_cast<Text&&>(message)), ErrorCode(errorCode) {}
  uint32_t ErrorCode;  // the Windows error number (29 or 38 for short transfers)
};

class TCustomFile {
public:
  virtual ~TCustomFile();
  virtual uint64_t GetPosition() = 0;
  virtual uint64_t GetSize() = 0;
  // Returns the bytes actually read: fewer than Count only at the end.
  virtual uint32_t Read(void* buffer, uint32_t count) = 0;
  virtual void Seek(uint64_t offset) = 0;
  virtual void Write(const void* buffer, uint32_t count) = 0;

  // Raises EFileError 38 when fewer than Count bytes arrive.
  void ReadFully(void* buffer, uint32_t count);
  void Seek32(uint32_t offset) { Seek(offset); }

protected:
  // EFileError 38 (ERROR_HANDLE_EOF) in the file kind's words: here
  // "File I/O error 38", the text for a number the system has none for;
  // a file on Windows gives the system's text.
  [[noreturn]] virtual void RaiseEndOfFile();
};

// The text of an EFileError whose number has no system text.
Text FileErrorFallbackText(uint32_t code);
