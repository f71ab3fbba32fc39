// TFile over CreateFileA and friends, and EFileError from a Windows error
// number with the system's text for it.

#include "support/win32/FileClass.h"

#include "support/win32/CmnFunc2.h"

void RaiseFileError(uint32_t code) {
  // This goes through the ANSI FormatMessageA and comes back without its final period, or empty
  // for a number the system does not know.
  Text message = SystemErrorText(code);
  if (message.Empty()) message = FileErrorFallbackText(code);
  throw EFileError(static_cast<Text&&>(message), code);
}

// The last error belongs to the thread and later calls may overwrite it, so call this directly
// after the call that failed.
void RaiseLastFileError() { RaiseFileError(GetLastError()); }

namespace {

// Windows reports a failed SetFilePointer or GetFileSize as a low half of
// 0xFFFFFFFF with a nonzero last error; the same low half with error 0 is
// a valid value. The last error is cleared first so a stale one is never
// mistaken for this call's.
uint64_t CheckedHalves(DWORD low, DWORD high) {
  // A file of 0x1FFFFFFFF bytes gives this low half with high 1 and error 0, and passes as valid.
  if (low == INVALID_SET_FILE_POINTER) {
    const DWORD error = GetLastError();
    if (error != NO_ERROR) RaiseFileError(error);
  }
  // Widening before the shift keeps the upper bits: high 1 and low 5 give 0x100000005.
  return uint64_t(high) << 32 | low;
}

}  // namespace

TFile::TFile(const Text& fileName, FileDisposition disposition, FileAccess access,
             FileSharing sharing, const SECURITY_ATTRIBUTES* security)
    : Handle(TFile::OpenHandle(fileName, disposition, access, sharing, security)) {
  if (!Handle.Valid()) RaiseLastFileError();
}

TFile::~TFile() = default;

// No Windows call has failed here, so the number is fixed rather than taken from the last error.
void TFile::RaiseEndOfFile() { RaiseFileError(38); }  // ERROR_HANDLE_EOF

HANDLE TFile::OpenHandle(const Text& fileName, FileDisposition disposition,
                         FileAccess access, FileSharing sharing,
                         const SECURITY_ATTRIBUTES* security) {
  // The three tables are indexed by the enumerators' values, so their order must match the enums
  // in the header: OpenExisting is 2 and picks OPEN_EXISTING.
  static const DWORD Dispositions[] = {CREATE_ALWAYS, CREATE_NEW, OPEN_EXISTING, OPEN_ALWAYS,
                                       TRUNCATE_EXISTING};
  static const DWORD Accesses[] = {GENERIC_READ, GENERIC_WRITE, GENERIC_READ | GENERIC_WRITE};
  static const DWORD Sharings[] = {0, FILE_SHARE_READ, FILE_SHARE_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE};
  return CreateFileA(fileName.CStr(), Accesses[uint8_t(access)], Sharings[uint8_t(sharing)],
                     const_cast<SECURITY_ATTRIBUTES*>(security),
                     Dispositions[uint8_t(disposition)], FILE_ATTRIBUTE_NORMAL,
                     nullptr);
}

uint64_t TFile::GetPosition() {
  LONG high = 0;
  SetLastError(NO_ERROR);
  // Moving by zero bytes from the current position changes nothing and returns that position.
  // `high` is input as well as output, so it must start at 0.
  const DWORD low = SetFilePointer(Handle.Get(), 0, &high, FILE_CURRENT);
  return CheckedHalves(low, DWORD(high));
}

uint64_t TFile::GetSize() {
  DWORD high = 0;
  SetLastError(NO_ERROR);
  const DWORD low = GetFileSize(Handle.Get(), &high);
  return CheckedHalves(low, high);
}

void TFile::Seek(uint64_t offset) {
  LONG high = LONG(offset >> 32);
  SetLastError(NO_ERROR);
  // With `high` given, the low half counts as 32 unsigned bits, so its cast to LONG loses nothing.
  const DWORD low = SetFilePointer(Handle.Get(), LONG(uint32_t(offset)), &high, FILE_BEGIN);
  // Called only for its check; the new position is dropped.
  CheckedHalves(low, DWORD(high));
}

uint32_t TFile::Read(void* buffer, uint32_t count) {
  DWORD bytesRead = 0;
  // Reading at the end of the file succeeds with 0 bytes, so a short count is returned, not
  // raised.
  if (!ReadFile(Handle.Get(), buffer, count, &bytesRead, nullptr)) RaiseLastFileError();
  return bytesRead;
}

void TFile::Write(const void* buffer, uint32_t count) {
  DWORD bytesWritten = 0;
  if (!WriteFile(Handle.Get(), buffer, count, &bytesWritten, nullptr)) RaiseLastFileError();
  // A short write can report success and leave no last error, hence the fixed number.
  if (bytesWritten != count) RaiseFileError(29);  // ERROR_WRITE_FAULT
}

void TFile::Truncate() {
  // A position beyond the present end makes the file longer.
  if (!SetEndOfFile(Handle.Get())) RaiseLastFileError();
}

bool QueryFileIdentity(HANDLE handle, TFileIdentity& identity) {
  BY_HANDLE_FILE_INFORMATION information;
  // On failure `identity` keeps its old contents.
  if (!GetFileInformationByHandle(handle, &information)) return false;
  identity = {information.dwVolumeSerialNumber, information.nFileIndexHigh,
              information.nFileIndexLow};
  return true;
}

TFileIdentity TFile::Identity() {
  TFileIdentity identity;
  if (!QueryFileIdentity(Handle.Get(), identity)) RaiseLastFileError();
  return identity;
}

