// Shared by the fuzz targets of kesh's readers of authors' files: the code
// pages a control byte picks, and the check that an error names its place
// as FILE:LINE:COLUMN at the start of its text.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <set>
#include <string>

// 0 (ASCII), the Windows ANSI code pages, and UTF-8.
inline uint32_t PickCodePage(uint8_t control) {
  static const uint32_t codePages[] = {0,    874,  932,  936,  949,  950,  1250, 1251,
                                       1252, 1253, 1254, 1255, 1256, 1257, 1258, 65001};
  return codePages[control % (sizeof codePages / sizeof codePages[0])];
}

// The number of lines of a file's content, a last one without a line break
// counted.
inline size_t LineCount(const std::string& content) {
  size_t lines = 1;
  for (char byte : content) lines += byte == '\n';
  return lines;
}

// Whether `text` starts with "NAME:LINE:COLUMN: " for this one file.
inline bool PlaceInFile(const std::string& text, const std::string& name,
                        const std::string& content) {
  if (text.compare(0, name.size() + 1, name + ":") != 0) return false;
  size_t at = name.size() + 1;
  size_t numbers[2] = {0, 0};
  for (size_t& number : numbers) {
    const size_t start = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - start < 12)
      number = number * 10 + size_t(text[at++] - '0');
    if (at == start || at >= text.size() || text[at] != ':') return false;
    ++at;
  }
  if (text.compare(at, 1, " ") != 0 || at + 1 == text.size()) return false;
  return numbers[0] >= 1 && numbers[0] <= LineCount(content) && numbers[1] >= 1;
}

// Whether `text` starts with "NAME:LINE:COLUMN: " for one of the files
// (name and content), with a line the file has and a column from 1. A name
// may prefix another's place ("a" of "a:1:2:3:4: ..."), so a file whose
// name fits but whose place does not leaves the others to try.
template <typename Files>
bool NamesItsPlace(const std::string& text, const Files& files) {
  for (const auto& [name, content] : files)
    if (PlaceInFile(text, name, content)) return true;
  return false;
}
