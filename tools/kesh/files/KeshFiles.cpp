// File reading and replacing for kesh, over POSIX calls so that every
// failure carries errno's text.

#include "tools/kesh/files/KeshFiles.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

namespace {

// "PATH: cannot ACTION: REASON", the form of every file error in kesh.
[[noreturn]] void SystemError(const std::string& action, const std::string& path, int error) {
  throw std::runtime_error(path + ": cannot " + action + ": " + strerror(error));
}

class Descriptor {
public:
  explicit Descriptor(int value) : Value(value) {}
  ~Descriptor() {
    if (Value >= 0) close(Value);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int Get() const { return Value; }

private:
  int Value;
};

void WriteAll(int descriptor, const uint8_t* bytes, size_t size, const std::string& path) {
  while (size > 0) {
    const ssize_t written = write(descriptor, bytes, size > (1u << 30) ? (1u << 30) : size);
    if (written < 0) {
      if (errno == EINTR) continue;
      SystemError("write", path, errno);
    }
    bytes += written;
    size -= size_t(written);
  }
}

mode_t CurrentUmask() {
  const mode_t mask = umask(022);
  umask(mask);
  return mask;
}

}  // namespace

std::string ReadTextFile(const std::string& path) {
  Descriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.Get() < 0) SystemError("open", path, errno);
  struct stat status;
  if (fstat(file.Get(), &status) != 0) SystemError("read", path, errno);
  if (S_ISDIR(status.st_mode)) SystemError("read", path, EISDIR);
  std::string content;
  char buffer[65536];
  for (;;) {
    const ssize_t got = read(file.Get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      SystemError("read", path, errno);
    }
    if (got == 0) return content;
    content.append(buffer, size_t(got));
  }
}

std::vector<uint8_t> ReadBinaryFile(const std::string& path) {
  const std::string content = ReadTextFile(path);
  return std::vector<uint8_t>(content.begin(), content.end());
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

ReplacingFile::ReplacingFile(std::string path, bool executable)
    : Path(std::move(path)), Executable(executable) {}

ReplacingFile::~ReplacingFile() {
  if (File >= 0) close(File);
  if (!Temporary.empty()) unlink(Temporary.c_str());
}

void ReplacingFile::Create() {
  std::string temporary = Path + ".kesh-XXXXXX";
  File = mkstemp(&temporary[0]);
  if (File < 0) SystemError("create a temporary file beside it", Path, errno);
  Temporary = std::move(temporary);
}

void ReplacingFile::Write(const uint8_t* bytes, size_t size) {
  if (Temporary.empty()) Create();
  WriteAll(File, bytes, size, Temporary);
}

void ReplacingFile::Commit() {
  if (Temporary.empty()) Create();
  const mode_t mode = (Executable ? 0777 : 0666) & ~CurrentUmask();
  if (fchmod(File, mode) != 0) SystemError("set the mode", Temporary, errno);
  // Closed here, so that a failure of close (a late write error) is seen.
  const int closed = close(File);
  File = -1;
  if (closed != 0) SystemError("write", Temporary, errno);
  if (rename(Temporary.c_str(), Path.c_str()) != 0) SystemError("create", Path, errno);
  Temporary.clear();
}

void WriteFileReplacing(const std::string& path, const uint8_t* bytes, size_t size,
                        bool executable) {
  ReplacingFile file(path, executable);
  file.Write(bytes, size);
  file.Commit();
}
