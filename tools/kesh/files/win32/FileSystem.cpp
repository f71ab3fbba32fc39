// The Windows half of kesh's file seam: wide paths (the \\?\ form for long
// ones), CreateFileW handles, and outputs moved into place by MoveFileExW.
// Each failure carries the system's own text and its error number.

#include "tools/kesh/files/FileSystem.h"

#include <algorithm>
#include <vector>

#include "support/Win32.h"
#include "tools/kesh/text/win32/WideText.h"

namespace {

// Paths from this length on take the \\?\ form: CreateDirectoryW's limit
// (MAX_PATH less an 8.3 name) is the lowest of the calls used here.
constexpr size_t LongPathFrom = MAX_PATH - 12;

HANDLE Handle(intptr_t native) { return reinterpret_cast<HANDLE>(native); }

std::string SystemText(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string result = length ? Utf8Of(text, length) : std::string();
  if (text) LocalFree(text);
  while (!result.empty() && (result.back() == '\n' || result.back() == '\r' ||
                             result.back() == ' ' || result.back() == '.'))
    result.pop_back();
  return result.empty() ? "Windows error " + std::to_string(error) : result;
}

[[noreturn]] void Raise(const std::string& path, const std::string& action, DWORD error) {
  throw EFileFailure(path + ": cannot " + action + ": " + SystemText(error), error);
}

std::wstring FullPath(const std::wstring& path) {
  const DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (size == 0) return path;
  std::wstring full(size, L'\0');
  const DWORD length = GetFullPathNameW(path.c_str(), size, &full[0], nullptr);
  full.resize(length < size ? length : 0);
  return full.empty() ? path : full;
}

bool HasLongForm(const std::wstring& path) { return path.compare(0, 4, L"\\\\?\\") == 0; }

// The wide path for the file calls: as given while it is short, else in
// the \\?\ form, which lifts the length limit but takes no "." or "..".
std::wstring WidePath(const std::string& path) {
  const std::wstring wide = WideOf(path);
  if (wide.size() < LongPathFrom || HasLongForm(wide)) return wide;
  const std::wstring full = FullPath(wide);
  if (full.compare(0, 2, L"\\\\") == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

HANDLE OpenForQuestions(const std::string& path) {
  // Backup semantics open folders too; no access right is needed to read
  // the identity.
  return CreateFileW(WidePath(path).c_str(), 0,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

TFileIdentity IdentityOfHandle(HANDLE handle, bool& known) {
  BY_HANDLE_FILE_INFORMATION information;
  known = GetFileInformationByHandle(handle, &information) != 0;
  return TFileIdentity{information.dwVolumeSerialNumber,
                       uint64_t(information.nFileIndexHigh) << 32 | information.nFileIndexLow};
}

// The form two names of one place share: without \\?\, absolute, trailing
// dots and spaces gone (GetFullPathNameW drops them as Windows does), and
// short names made long for the part that exists.
std::wstring ComparablePath(const std::string& path) {
  std::wstring wide = WideOf(path);
  if (wide.compare(0, 8, L"\\\\?\\UNC\\") == 0)
    wide = L"\\\\" + wide.substr(8);
  else if (HasLongForm(wide))
    wide = wide.substr(4);
  std::wstring full = FullPath(wide);
  std::wstring tail;
  while (!full.empty()) {
    const DWORD size = GetLongPathNameW(full.c_str(), nullptr, 0);
    if (size) {
      std::wstring longer(size, L'\0');
      const DWORD length = GetLongPathNameW(full.c_str(), &longer[0], size);
      if (length && length < size) return longer.substr(0, length) + tail;
    }
    const size_t separator = full.find_last_of(L'\\');
    if (separator == std::wstring::npos || separator + 1 == full.size()) break;
    tail = full.substr(separator) + tail;
    full.resize(separator);
  }
  return full + tail;
}

}  // namespace

TFileHandle::TFileHandle(const std::string& path, Mode mode) : Path_(path) {
  const bool reading = mode == Mode::Read;
  const HANDLE handle = CreateFileW(
      WidePath(path).c_str(), reading ? GENERIC_READ : GENERIC_WRITE,
      reading ? FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE : FILE_SHARE_READ, nullptr,
      reading ? OPEN_EXISTING : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  const DWORD error = GetLastError();
  if (handle == INVALID_HANDLE_VALUE) {
    // A folder cannot be opened as a file: say so rather than "access denied".
    if (error == ERROR_ACCESS_DENIED && IsFolder(path))
      throw EFileFailure(path + ": cannot read: it is a folder", error);
    Raise(path, "open", error);
  }
  Native_ = reinterpret_cast<intptr_t>(handle);
}

void TFileHandle::CloseNative(intptr_t native) noexcept { CloseHandle(Handle(native)); }

TFileHandle TFileHandle::CreateBeside(const std::string& path) {
  static const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  // Windows has no mkstemp: CREATE_NEW makes taking a name atomic, and the
  // time and process id only spread parallel kesh processes over different
  // names, so that they seldom need a second attempt.
  uint64_t seed = GetTickCount64() * 2654435761u ^ uint64_t(GetCurrentProcessId()) << 20;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = path + ".kesh-";
    uint64_t value = seed + uint64_t(attempt) * 7919;
    for (int i = 0; i < 6; ++i, value /= 36) name += digits[value % 36];
    const HANDLE handle = CreateFileW(WidePath(name).c_str(), GENERIC_WRITE, 0, nullptr,
                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    const DWORD error = GetLastError();
    if (handle != INVALID_HANDLE_VALUE) {
      TFileHandle file;
      file.Native_ = reinterpret_cast<intptr_t>(handle);
      file.Path_ = std::move(name);
      return file;
    }
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)
      Raise(path, "create a temporary file beside it", error);
  }
  Raise(path, "create a temporary file beside it", ERROR_FILE_EXISTS);
}

uint32_t TFileHandle::Read(void* buffer, uint32_t count) {
  uint8_t* out = static_cast<uint8_t*>(buffer);
  uint32_t total = 0;
  while (total < count) {
    DWORD got = 0;
    if (!ReadFile(Handle(Native_), out + total, count - total, &got, nullptr)) {
      const DWORD error = GetLastError();
      // A named pipe given as the path (\\.\pipe\NAME) reports the end of
      // its data as ERROR_BROKEN_PIPE once its writer has closed it: that is
      // its end of file, not a failed read.
      if (error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE) break;
      Raise(Path_, "read", error);
    }
    if (got == 0) break;
    total += got;
  }
  return total;
}

void TFileHandle::WriteAll(const void* bytes, size_t size) {
  const uint8_t* in = static_cast<const uint8_t*>(bytes);
  while (size > 0) {
    DWORD put = 0;
    const DWORD piece = DWORD(std::min<size_t>(size, size_t(1) << 30));
    if (!WriteFile(Handle(Native_), in, piece, &put, nullptr)) Raise(Path_, "write", GetLastError());
    if (put == 0) throw EFileFailure(Path_ + ": cannot write: no progress", ERROR_WRITE_FAULT);
    in += put;
    size -= put;
  }
}

uint64_t TFileHandle::Size() {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(Handle(Native_), &size)) Raise(Path_, "take the size", GetLastError());
  return uint64_t(size.QuadPart);
}

uint64_t TFileHandle::Position() {
  LARGE_INTEGER zero = {}, position;
  if (!SetFilePointerEx(Handle(Native_), zero, &position, FILE_CURRENT))
    Raise(Path_, "tell the position", GetLastError());
  return uint64_t(position.QuadPart);
}

void TFileHandle::Seek(uint64_t offset) {
  if (offset > uint64_t(INT64_MAX))
    throw EFileFailure(Path_ + ": cannot seek: offset out of range", ERROR_NEGATIVE_SEEK);
  LARGE_INTEGER to;
  to.QuadPart = LONGLONG(offset);
  if (!SetFilePointerEx(Handle(Native_), to, nullptr, FILE_BEGIN))
    Raise(Path_, "seek", GetLastError());
}

TFileIdentity TFileHandle::Identity() {
  bool known = false;
  const TFileIdentity identity = IdentityOfHandle(Handle(Native_), known);
  if (!known) Raise(Path_, "identify", GetLastError());
  return identity;
}

// Windows has no execute permission to give.
void TFileHandle::SetExecutable(bool) {}

void TFileHandle::Close() {
  if (!IsOpen()) return;
  const BOOL closed = CloseHandle(Handle(Native_));
  const DWORD error = GetLastError();
  Native_ = -1;
  if (!closed) Raise(Path_, "write", error);
}

namespace {

// Whether another program holds `path` open so that it cannot be replaced:
// an open for deletion, sharing nothing, then fails with a sharing violation.
bool IsHeldOpen(const std::wstring& path) {
  TUniqueFileHandle probe(CreateFileW(path.c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return !probe.Valid() && GetLastError() == ERROR_SHARING_VIOLATION;
}

}  // namespace

void MoveIntoPlace(const std::string& temporary, const std::string& path) {
  const std::wstring target = WidePath(path);
  // Checked first: MoveFileExW refuses a read-only target on Windows, but
  // Wine replaces it.
  const DWORD attributes = GetFileAttributesW(target.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
    throw EFileFailure(path + ": cannot replace it: it is a folder", ERROR_ACCESS_DENIED);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
    throw EFileFailure(path + ": cannot replace it: the file is read-only", ERROR_ACCESS_DENIED);
  if (MoveFileExW(WidePath(temporary).c_str(), target.c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return;
  const DWORD error = GetLastError();
  // A file held open is refused as "access denied" as often as as a
  // sharing violation.
  if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
      (error == ERROR_ACCESS_DENIED && IsHeldOpen(target)))
    throw EFileFailure(path + ": cannot replace it: another program has it open", error);
  Raise(path, "create", error);
}

void RemoveFileQuietly(const std::string& path) noexcept {
  try {
    DeleteFileW(WidePath(path).c_str());
  } catch (...) {
  }
}

bool FileExists(const std::string& path) {
  return GetFileAttributesW(WidePath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool IsFolder(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(WidePath(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::optional<TFileIdentity> IdentityOf(const std::string& path) {
  TUniqueFileHandle file(OpenForQuestions(path));
  if (!file.Valid()) return std::nullopt;
  bool known = false;
  const TFileIdentity identity = IdentityOfHandle(file.Get(), known);
  if (!known) return std::nullopt;
  return identity;
}

std::optional<TFileIdentity> IdentityOfName(const std::string& path) {
  // The reparse point itself, not what a link or junction leads to.
  TUniqueFileHandle file(CreateFileW(WidePath(path).c_str(), 0,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                     nullptr));
  if (!file.Valid()) return std::nullopt;
  bool known = false;
  const TFileIdentity identity = IdentityOfHandle(file.Get(), known);
  if (!known) return std::nullopt;
  return identity;
}

bool FolderOpenToOthers(const std::string&) { return false; }

bool IsSamePath(const std::string& first, const std::string& second) {
  const std::wstring a = ComparablePath(first), b = ComparablePath(second);
  return CompareStringOrdinal(a.data(), int(a.size()), b.data(), int(b.size()), TRUE) == CSTR_EQUAL;
}

std::string FolderOf(const std::string& path) {
  const size_t separator = path.find_last_of("/\\");
  if (separator != std::string::npos) return path.substr(0, separator + 1);
  if (path.size() >= 2 && path[1] == ':') return path.substr(0, 2);
  return std::string();
}

std::string PathNamedIn(const std::string& folder, const std::string& name) {
  // A drive letter (C:\, C:/ or C:name, on the drive's own current folder),
  // and whatever starts with a separator (\\?\, UNC, the current drive's
  // root) is not the folder's.
  const bool driveLetter = name.size() >= 2 && name[1] == ':';
  if (name.empty() || driveLetter || name[0] == '\\' || name[0] == '/') return name;
  return folder + name;
}

std::string NormalPath(const std::string& path) { return Utf8Of(FullPath(WideOf(path))); }

std::string OwnExecutablePath() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), DWORD(buffer.size()));
    if (length == 0) return std::string();
    if (length < buffer.size()) return Utf8Of(buffer.data(), length);
    buffer.resize(buffer.size() * 2);
  }
}

bool StandardErrorIsTerminal() {
  DWORD mode;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}
