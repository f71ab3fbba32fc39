// One Windows code page in both directions, through the platform's own
// tables: glibc's iconv (text/posix/) or MultiByteToWideChar and
// WideCharToMultiByte (text/win32/); CMake builds one half. Raises nothing.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>

class TCodePageTable {
public:
  explicit TCodePageTable(uint32_t codePage);
  ~TCodePageTable();
  TCodePageTable(const TCodePageTable&) = delete;
  TCodePageTable& operator=(const TCodePageTable&) = delete;

  // Whether the platform knows the code page; nothing else works without.
  bool Valid() const;
  // The bytes of valid UTF-8 in the code page; false when a character has
  // no place there. A best fit may come out: the caller converts back.
  bool Encode(const std::string& utf8, std::string& bytes);
  // `bytes` as UTF-8; false unless every byte belongs to a character.
  bool Decode(const std::string& bytes, std::string& utf8);

private:
  struct TState;
  std::unique_ptr<TState> State_;
};

// Why kesh cannot write texts in `codePage`, for a platform that knows none.
std::string UnknownCodePageText(uint32_t codePage);
