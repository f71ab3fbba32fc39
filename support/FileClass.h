// The file classes: TCustomFile, the abstract file with 64-bit positions,
// and TFile, the file on a Windows handle that it owns and closes.
// Every failure raises EFileError carrying the Windows error number.
#pragma once

#include "support/Base.h"

class EFileError : public Exception {
public:
  EFileError(Text message, uint32_t errorCode)
      : Exception(static_cast<Text&&>(message)), ErrorCode(errorCode) {}
  uint32_t ErrorCode;  // the Windows error number (29 or 38 for short transfers)
};

enum class FileDisposition : uint8_t {
  CreateAlways,
  CreateNew,
  OpenExisting,
  OpenAlways,
  TruncateExisting
};
enum class FileAccess : uint8_t { AccessRead, AccessWrite, AccessReadWrite };
enum class FileSharing : uint8_t { ShareNone, ShareRead, ShareWrite, ShareReadWrite };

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

  // Raise EFileError with the system's text for Code, or
  // "File I/O error %d" when the system has none.
  [[noreturn]] static void RaiseFileError(uint32_t code);
  [[noreturn]] static void RaiseLastFileError();  // Windows only
};

#ifdef _WIN32
#include "support/Win32.h"

class TFile : public TCustomFile {
public:
  // Raises EFileError when the file cannot be opened.
  TFile(const Text& fileName, FileDisposition disposition, FileAccess access,
        FileSharing sharing);
  ~TFile() override;
  TFile(const TFile&) = delete;
  TFile& operator=(const TFile&) = delete;

  uint64_t GetPosition() override;
  uint64_t GetSize() override;
  uint32_t Read(void* buffer, uint32_t count) override;
  void Seek(uint64_t offset) override;
  void Write(const void* buffer, uint32_t count) override;
  // Sets the end of the file at the current position.
  void Truncate();

protected:
  // Returns INVALID_HANDLE_VALUE (or 0) on failure, with the last error set.
  // Construction calls TFile's own: C++ does not dispatch to a subclass
  // while the base is being built.
  virtual HANDLE OpenHandle(const Text& fileName, FileDisposition disposition,
                            FileAccess access, FileSharing sharing);

private:
  TUniqueFileHandle Handle;  // valid once construction has opened the file
};
#endif
