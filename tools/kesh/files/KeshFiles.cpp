// File reading and replacing for kesh over the file seam, so that every
// failure carries the system's own text.

#include "tools/kesh/files/KeshFiles.h"

namespace {

const uint32_t FileReplacedError = 1006;  // ERROR_FILE_INVALID: not the file it was

}  // namespace

std::string ReadTextFile(const std::string& path) {
  TFileHandle file(path, TFileHandle::Mode::Read);
  std::string content;
  char buffer[65536];
  for (;;) {
    const uint32_t got = file.Read(buffer, sizeof buffer);
    content.append(buffer, got);
    if (got < sizeof buffer) return content;
  }
}

std::vector<uint8_t> ReadBinaryFile(const std::string& path) {
  const std::string content = ReadTextFile(path);
  return std::vector<uint8_t>(content.begin(), content.end());
}

TReplacingFile::TReplacingFile(std::string path, bool executable)
    : Path(std::move(path)), Executable(executable) {}

TReplacingFile::~TReplacingFile() {
  if (Temporary.empty()) return;
  File = TFileHandle();  // closed first: Windows removes no open file
  RemoveFileQuietly(Temporary);
}

void TReplacingFile::Create() {
  File = TFileHandle::CreateBeside(Path);
  Temporary = File.Path();
}

void TReplacingFile::Write(const uint8_t* bytes, size_t size) {
  if (!File.IsOpen()) Create();
  File.WriteAll(bytes, size);
}

void TReplacingFile::Commit() {
  if (!File.IsOpen()) Create();
  File.SetExecutable(Executable);
  const TFileIdentity written = File.Identity();
  File.Close();
  // Names are not files: in a folder that others can write, another user
  // may have put a file of theirs under either name. What is found there is
  // then theirs, and is left as it is: neither followed nor removed.
  const std::string replaced =
      Path + ": cannot create: another process replaced the file being written; ";
  if (IdentityOfName(Temporary) != written) {
    Temporary.clear();
    throw EFileFailure(replaced + Path + " is unchanged", FileReplacedError);
  }
  MoveIntoPlace(Temporary, Path);
  Temporary.clear();
  if (IdentityOfName(Path) != written)
    throw EFileFailure(replaced + "what is now at " + Path + " is not kesh's output",
                       FileReplacedError);
}

void WriteFileReplacing(const std::string& path, const uint8_t* bytes, size_t size,
                        bool executable) {
  TReplacingFile file(path, executable);
  file.Write(bytes, size);
  file.Commit();
}
