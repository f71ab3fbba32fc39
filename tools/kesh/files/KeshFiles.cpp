// File reading and replacing for kesh over the file seam, so that every
// failure carries the system's own text.

#include "tools/kesh/files/KeshFiles.h"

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

ReplacingFile::ReplacingFile(std::string path, bool executable)
    : Path(std::move(path)), Executable(executable) {}

ReplacingFile::~ReplacingFile() {
  if (Temporary.empty()) return;
  File = TFileHandle();  // closed first: Windows removes no open file
  RemoveFileQuietly(Temporary);
}

void ReplacingFile::Create() {
  File = TFileHandle::CreateBeside(Path);
  Temporary = File.Path();
}

void ReplacingFile::Write(const uint8_t* bytes, size_t size) {
  if (!File.IsOpen()) Create();
  File.WriteAll(bytes, size);
}

void ReplacingFile::Commit() {
  if (!File.IsOpen()) Create();
  File.SetExecutable(Executable);
  File.Close();
  MoveIntoPlace(Temporary, Path);
  Temporary.clear();
}

void WriteFileReplacing(const std::string& path, const uint8_t* bytes, size_t size,
                        bool executable) {
  ReplacingFile file(path, executable);
  file.Write(bytes, size);
  file.Commit();
}
