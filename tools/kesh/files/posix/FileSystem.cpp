// The POSIX half of kesh's file seam: descriptors, mkstemp and rename. Each
// failure carries errno's text and the Windows number nearest to it.

#include "tools/kesh/files/FileSystem.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

namespace {

// Callers see one numbering on both systems. An errno without a case becomes 31, as EISDIR does
// when the constructor below is given a folder.
uint32_t WindowsErrorOf(int error) {
  switch (error) {
    case ENOENT: return 2;    // ERROR_FILE_NOT_FOUND
    case ENOTDIR: return 3;   // ERROR_PATH_NOT_FOUND
    case EACCES: return 5;    // ERROR_ACCESS_DENIED
    case ENOSPC: return 112;  // ERROR_DISK_FULL
    default: return 31;       // ERROR_GEN_FAILURE
  }
}

[[noreturn]] void Raise(const std::string& path, const std::string& action, int error) {
  throw EFileFailure(path + ": cannot " + action + ": " + strerror(error), WindowsErrorOf(error));
}

int Descriptor(intptr_t native) { return int(native); }

// The mask can be read only by setting it, so it is replaced for a moment and put back at once.
mode_t CurrentUmask() {
  const mode_t mask = umask(022);
  umask(mask);
  return mask;
}

}  // namespace

TFileHandle::TFileHandle(const std::string& path, Mode mode) : Path_(path) {
  const int flags = mode == Mode::Read ? O_RDONLY : O_WRONLY | O_CREAT | O_TRUNC;
  const int descriptor = open(path.c_str(), flags | O_CLOEXEC, 0644);
  if (descriptor < 0) Raise(path, "open", errno);
  Native_ = descriptor;
  struct stat status;
  // open() accepts a folder for reading, so without this check the error would come only at the
  // first read. A failed fstat is let pass here.
  if (fstat(descriptor, &status) == 0 && S_ISDIR(status.st_mode)) Raise(path, "read", EISDIR);
}

// The result of close is dropped because nothing may be thrown here; Close is the call that
// reports it.
void TFileHandle::CloseNative(intptr_t native) noexcept { close(Descriptor(native)); }

TFileHandle TFileHandle::CreateBeside(const std::string& path) {
  std::string temporary = path + ".kesh-XXXXXX";
  // mkostemp overwrites the six X's in place, so `temporary` then holds the name actually taken.
  // It creates the file exclusively and with mode 0600, which SetExecutable later widens.
  const int descriptor = mkostemp(&temporary[0], O_CLOEXEC);
  if (descriptor < 0) Raise(path, "create a temporary file beside it", errno);
  TFileHandle file;
  file.Native_ = descriptor;
  file.Path_ = std::move(temporary);
  return file;
}

uint32_t TFileHandle::Read(void* buffer, uint32_t count) {
  uint8_t* out = static_cast<uint8_t*>(buffer);
  uint32_t total = 0;
  // read() may return less than asked before the end; a short result here
  // means the end of the file.
  while (total < count) {
    const ssize_t got = read(Descriptor(Native_), out + total, count - total);
    if (got < 0) {
      // A signal arrived before any byte was transferred; the same request is made again.
      if (errno == EINTR) continue;
      Raise(Path_, "read", errno);
    }
    if (got == 0) break;
    total += uint32_t(got);
  }
  return total;
}

void TFileHandle::WriteAll(const void* bytes, size_t size) {
  const uint8_t* in = static_cast<const uint8_t*>(bytes);
  while (size > 0) {
    // Requests are capped at 1 GiB, and a partial write just moves `in` on: 2.5 GiB takes at least
    // three rounds. A size of 0 writes nothing.
    const ssize_t put = write(Descriptor(Native_), in, size > (1u << 30) ? (1u << 30) : size);
    if (put < 0) {
      if (errno == EINTR) continue;
      Raise(Path_, "write", errno);
    }
    // Without this a write that takes no bytes would loop forever. 29 is ERROR_WRITE_FAULT, as in
    // the Windows half.
    if (put == 0) throw EFileFailure(Path_ + ": cannot write: no progress", 29);
    in += put;
    size -= size_t(put);
  }
}

uint64_t TFileHandle::Size() {
  struct stat status;
  if (fstat(Descriptor(Native_), &status) != 0) Raise(Path_, "take the size", errno);
  return uint64_t(status.st_size);
}

uint64_t TFileHandle::Position() {
  const off_t position = lseek(Descriptor(Native_), 0, SEEK_CUR);
  if (position < 0) Raise(Path_, "tell the position", errno);
  return uint64_t(position);
}

void TFileHandle::Seek(uint64_t offset) {
  // A larger offset would turn negative when cast to the signed off_t.
  if (offset > uint64_t(INT64_MAX))
    throw EFileFailure(Path_ + ": cannot seek: offset out of range", 131);
  if (lseek(Descriptor(Native_), off_t(offset), SEEK_SET) < 0) Raise(Path_, "seek", errno);
}

TFileIdentity TFileHandle::Identity() {
  struct stat status;
  if (fstat(Descriptor(Native_), &status) != 0) Raise(Path_, "identify", errno);
  // Inode numbers are unique only within one device, so both values are needed.
  return TFileIdentity{uint64_t(status.st_dev), uint64_t(status.st_ino)};
}

void TFileHandle::SetExecutable(bool executable) {
  // fchmod, unlike open, does not apply the umask, so it is taken off here: with 022 the result is
  // 0755 or 0644, with 077 it is 0700 or 0600.
  const mode_t mode = (executable ? 0777 : 0666) & ~CurrentUmask();
  if (fchmod(Descriptor(Native_), mode) != 0) Raise(Path_, "set the mode", errno);
}

void TFileHandle::LockExclusive() {
  while (flock(Descriptor(Native_), LOCK_EX) != 0)
    if (errno != EINTR) Raise(Path_, "lock", errno);
}

bool TFileHandle::TryLockExclusive() {
  for (;;) {
    if (flock(Descriptor(Native_), LOCK_EX | LOCK_NB) == 0) return true;
    // Another open of the file holds the lock; this is an answer, not a failure.
    if (errno == EWOULDBLOCK) return false;
    if (errno != EINTR) Raise(Path_, "lock", errno);
  }
}

void TFileHandle::Close() {
  if (!IsOpen()) return;
  const int closed = close(Descriptor(Native_));
  // Cleared before the raise, so that the descriptor, whose number may be reused, is not closed
  // twice. An error at close can be a delayed write failure, hence "write".
  Native_ = -1;
  if (closed != 0) Raise(Path_, "write", errno);
}

void MoveIntoPlace(const std::string& temporary, const std::string& path) {
  // rename replaces an existing file in one step but cannot cross file systems, which is why
  // CreateBeside puts the temporary file in the target's folder.
  if (rename(temporary.c_str(), path.c_str()) != 0) Raise(path, "create", errno);
}

void RemoveFileQuietly(const std::string& path) noexcept { unlink(path.c_str()); }

// access follows links, so a link that leads nowhere counts as absent.
bool FileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

bool IsFolder(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::optional<TFileIdentity> IdentityOf(const std::string& path) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0) return std::nullopt;
  return TFileIdentity{uint64_t(status.st_dev), uint64_t(status.st_ino)};
}

std::optional<TFileIdentity> IdentityOfName(const std::string& path) {
  struct stat status;
  // lstat describes a symbolic link itself, so a link gives another identity here than in
  // IdentityOf.
  if (lstat(path.c_str(), &status) != 0) return std::nullopt;
  return TFileIdentity{uint64_t(status.st_dev), uint64_t(status.st_ino)};
}

bool FolderOpenToOthers(const std::string& path) {
  const std::string folder = FolderOf(path);
  struct stat status;
  if (stat(folder.empty() ? "." : folder.c_str(), &status) != 0) return false;
  // Write permission on a folder lets others rename or remove its files, unless the sticky bit
  // limits that to the owners: 0777 gives true, 1777 and 0755 give false.
  return (status.st_mode & (S_IWGRP | S_IWOTH)) && !(status.st_mode & S_ISVTX);
}

bool IsSamePath(const std::string& first, const std::string& second) {
  namespace fs = std::filesystem;
  // Compared as text only: "a/../b" equals "b", but links are not followed. TOutputGuard adds
  // IdentityOf for those.
  return fs::absolute(first).lexically_normal() == fs::absolute(second).lexically_normal();
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  // The slash is kept so that PathNamedIn can append a name directly: "a/b.txt" gives "a/", "/b"
  // gives "/", and "b.txt" gives an empty string.
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string PathNamedIn(const std::string& folder, const std::string& name) {
  // Tested before the separators are turned, since "\\server\x" would otherwise become
  // "//server/x" and pass as an absolute path.
  const bool driveLetter = name.size() >= 2 && name[1] == ':' && isalpha(uint8_t(name[0]));
  if (driveLetter || name.compare(0, 2, "\\\\") == 0)
    throw std::runtime_error(
        name + " is a Windows path (" + (driveLetter ? "a drive letter" : "a network or \\\\?\\ path") +
        "), which Linux has no place for: name the file relative to the description's folder "
        "(texts/en.txt or texts\\en.txt, read alike on both systems) or by its Linux path");
  // A description written on Windows separates with \; Linux file names
  // may hold one, but a description that means that is not portable.
  std::string path = name;
  std::replace(path.begin(), path.end(), '\\', '/');
  // With folder "res/", "texts\en.txt" becomes "res/texts/en.txt"; an absolute name ignores the
  // folder and an empty one stays empty.
  return path.empty() || path[0] == '/' ? path : folder + path;
}

std::string NormalPath(const std::string& path) {
  return std::filesystem::path(path).lexically_normal().string();
}

std::string OwnExecutablePath() {
  char self[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  // readlink adds no terminating zero, so the string is built from the length; a failure gives an
  // empty string.
  return length > 0 ? std::string(self, size_t(length)) : std::string();
}

bool StandardErrorIsTerminal() { return isatty(STDERR_FILENO); }
