// Whole-file reading and the all-or-nothing writing of kesh's outputs: a
// temporary file beside the target, renamed over it only when complete.
// Raises std::runtime_error naming the file and the system's reason.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

std::string ReadTextFile(const std::string& path);
std::vector<uint8_t> ReadBinaryFile(const std::string& path);

// The folder part of a path with its trailing slash; empty for a bare name.
std::string FolderOf(const std::string& path);

// A file written in parts that replaces `path` only when complete: the
// parts go to a new file beside it, created at the first write, which
// Commit renames to `path`. Destroyed without Commit, it removes that file
// and `path` stays as it was.
class ReplacingFile {
public:
  ReplacingFile(std::string path, bool executable);
  ~ReplacingFile();
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  void Write(const uint8_t* bytes, size_t size);
  // Sets the mode, closes and renames; an empty file when nothing was written.
  void Commit();

private:
  void Create();

  std::string Path;
  std::string Temporary;  // empty until created
  int File = -1;
  bool Executable;
};

// Writes the bytes to a new file beside `path` and renames it to `path`;
// on any failure nothing is left behind and `path` is untouched.
void WriteFileReplacing(const std::string& path, const uint8_t* bytes, size_t size,
                        bool executable);
