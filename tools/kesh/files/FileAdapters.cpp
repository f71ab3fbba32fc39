// The tools' files behind TCustomFile: a byte vector in memory and a POSIX
// file descriptor. Each owns its bytes or its descriptor. Raises EFileError
// with a text naming the file and the fault.

#include "tools/kesh/files/FileAdapters.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>

namespace {

// Windows numbers, so that callers that look at ErrorCode see the same
// values as with TFile.
constexpr uint32_t ErrorWriteFault = 29;
constexpr uint32_t ErrorNegativeSeek = 131;
constexpr uint32_t ErrorGenFailure = 31;

uint32_t WindowsErrorOf(int error) {
  switch (error) {
    case ENOENT: return 2;    // ERROR_FILE_NOT_FOUND
    case ENOTDIR: return 3;   // ERROR_PATH_NOT_FOUND
    case EACCES: return 5;    // ERROR_ACCESS_DENIED
    case ENOSPC: return 112;  // ERROR_DISK_FULL
    default: return ErrorGenFailure;
  }
}

[[noreturn]] void RaisePosixError(const std::string& path, const char* operation,
                                  int error) {
  const std::string text = path + ": " + operation + ": " + strerror(error);
  throw EFileError(Text(text.data(), text.size()), WindowsErrorOf(error));
}

}  // namespace

TMemoryFile::TMemoryFile(std::vector<uint8_t> bytes) : Bytes_(std::move(bytes)) {}

uint64_t TMemoryFile::GetPosition() { return Position_; }

uint64_t TMemoryFile::GetSize() { return Bytes_.size(); }

uint32_t TMemoryFile::Read(void* buffer, uint32_t count) {
  if (Position_ >= Bytes_.size()) return 0;
  const uint64_t left = Bytes_.size() - Position_;
  const uint32_t piece = uint32_t(std::min<uint64_t>(count, left));
  if (piece) memcpy(buffer, Bytes_.data() + Position_, piece);
  Position_ += piece;
  return piece;
}

void TMemoryFile::Seek(uint64_t offset) { Position_ = offset; }

void TMemoryFile::Write(const void* buffer, uint32_t count) {
  const uint64_t end = Position_ + count;
  if (end > Bytes_.max_size()) {
    static const char text[] = "memory file: write beyond the addressable size";
    throw EFileError(Text(text), ErrorWriteFault);
  }
  if (end > Bytes_.size()) Bytes_.resize(size_t(end));
  if (count) memcpy(Bytes_.data() + Position_, buffer, count);
  Position_ = end;
}

TPosixFile::TPosixFile(const std::string& path, Mode mode) : Path_(path) {
  const int flags = mode == Mode::Read ? O_RDONLY : O_WRONLY | O_CREAT | O_TRUNC;
  Descriptor_ = open(path.c_str(), flags | O_CLOEXEC, 0644);
  if (Descriptor_ < 0) RaisePosixError(Path_, "cannot open", errno);
}

TPosixFile::~TPosixFile() {
  if (Descriptor_ >= 0) close(Descriptor_);
}

uint64_t TPosixFile::GetPosition() {
  const off_t position = lseek(Descriptor_, 0, SEEK_CUR);
  if (position < 0) RaisePosixError(Path_, "cannot tell the position", errno);
  return uint64_t(position);
}

uint64_t TPosixFile::GetSize() {
  struct stat status;
  if (fstat(Descriptor_, &status) != 0) RaisePosixError(Path_, "cannot take the size", errno);
  return uint64_t(status.st_size);
}

uint32_t TPosixFile::Read(void* buffer, uint32_t count) {
  uint8_t* out = static_cast<uint8_t*>(buffer);
  uint32_t total = 0;
  // read() may return less than asked before the end; keep going so that a
  // short result means the end of the file, as TCustomFile promises.
  while (total < count) {
    const ssize_t got = read(Descriptor_, out + total, count - total);
    if (got < 0) {
      if (errno == EINTR) continue;
      RaisePosixError(Path_, "cannot read", errno);
    }
    if (got == 0) break;
    total += uint32_t(got);
  }
  return total;
}

void TPosixFile::Seek(uint64_t offset) {
  if (offset > uint64_t(INT64_MAX)) {
    const std::string text = Path_ + ": cannot seek: offset out of range";
    throw EFileError(Text(text.data(), text.size()), ErrorNegativeSeek);
  }
  if (lseek(Descriptor_, off_t(offset), SEEK_SET) < 0)
    RaisePosixError(Path_, "cannot seek", errno);
}

void TPosixFile::Write(const void* buffer, uint32_t count) {
  const uint8_t* in = static_cast<const uint8_t*>(buffer);
  uint32_t total = 0;
  while (total < count) {
    const ssize_t put = write(Descriptor_, in + total, count - total);
    if (put < 0) {
      if (errno == EINTR) continue;
      RaisePosixError(Path_, "cannot write", errno);
    }
    if (put == 0) {
      const std::string text = Path_ + ": cannot write: no progress";
      throw EFileError(Text(text.data(), text.size()), ErrorWriteFault);
    }
    total += uint32_t(put);
  }
}
