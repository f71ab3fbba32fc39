// Whole-file reading and the all-or-nothing writing of kesh's outputs: a
// temporary file beside the target, moved into its place only when
// complete. Built on the file seam (FileSystem.h); raises EFileFailure.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "tools/kesh/files/FileSystem.h"

std::string ReadTextFile(const std::string& path);
std::vector<uint8_t> ReadBinaryFile(const std::string& path);

// A file written in parts that replaces `path` only when complete: the
// parts go to a new file beside it, created at the first write, which
// Commit moves to `path`, checking that both names lead to the file
// written (an error otherwise, with another's file left where it is).
// Destroyed without Commit, it removes that file and `path` stays as it
// was.
class TReplacingFile {
public:
  TReplacingFile(std::string path, bool executable);
  ~TReplacingFile();
  TReplacingFile(const TReplacingFile&) = delete;
  TReplacingFile& operator=(const TReplacingFile&) = delete;

  void Write(const uint8_t* bytes, size_t size);
  // Sets the mode, closes and moves; an empty file when nothing was written.
  void Commit();

private:
  void Create();

  std::string Path;
  TFileHandle File;       // open from the first write until Commit
  std::string Temporary;  // the file beside Path; empty when there is none to remove
  bool Executable;
};

// Writes the bytes to a new file beside `path` and moves it to `path`;
// on any failure nothing is left behind and `path` is untouched.
void WriteFileReplacing(const std::string& path, const uint8_t* bytes, size_t size,
                        bool executable);
