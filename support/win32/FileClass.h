// TFile: the file on a Windows handle that it owns and closes, and the
// raising of EFileError from a Windows error number. Every failure raises
// EFileError carrying that number.
#pragma once

#include "support/FileClass.h"
#include "support/Win32.h"

enum class FileDisposition : uint8_t {
  CreateAlways,
  CreateNew,
  OpenExisting,
  OpenAlways,
  TruncateExisting
};
enum class FileAccess : uint8_t { AccessRead, AccessWrite, AccessReadWrite };
enum class FileSharing : uint8_t { ShareNone, ShareRead, ShareWrite, ShareReadWrite };

// Raise EFileError with the system's text for `code`, or
// "File I/O error %d" when the system has none.
[[noreturn]] void RaiseFileError(uint32_t code);
[[noreturn]] void RaiseLastFileError();

// Which file a handle is open on: the volume's serial number and the
// file's index on that volume, as GetFileInformationByHandle tells them.
struct TFileIdentity {
  uint32_t VolumeSerial;
  uint32_t IndexHigh;
  uint32_t IndexLow;
  bool operator==(const TFileIdentity& other) const {
    return VolumeSerial == other.VolumeSerial && IndexHigh == other.IndexHigh &&
           IndexLow == other.IndexLow;
  }
};

// The identity of the file `handle` is open on; false with the last error
// set when the system cannot tell it.
bool QueryFileIdentity(HANDLE handle, TFileIdentity& identity);

class TFile : public TCustomFile {
public:
  // Raises EFileError when the file cannot be opened. A file that is
  // created gets `security` (its descriptor) rather than what it would
  // inherit; it is ignored for a file that exists.
  TFile(const Text& fileName, FileDisposition disposition, FileAccess access,
        FileSharing sharing, const SECURITY_ATTRIBUTES* security = nullptr);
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
  TFileIdentity Identity();

protected:
  [[noreturn]] void RaiseEndOfFile() override;
  // Returns INVALID_HANDLE_VALUE (or 0) on failure, with the last error set.
  // Construction calls TFile's own: C++ does not dispatch to a subclass
  // while the base is being built.
  virtual HANDLE OpenHandle(const Text& fileName, FileDisposition disposition,
                            FileAccess access, FileSharing sharing,
                            const SECURITY_ATTRIBUTES* security);

private:
  TUniqueFileHandle Handle;  // valid once construction has opened the file
};
