// Shared by the end-to-end programs: their logs are JSON lines whose byte
// texts are written as hex, so the ANSI bytes reach the tests unconverted.
#pragma once

#include <stdio.h>

#include <string>

inline std::string HexOf(const std::string& bytes) {
  static const char Digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    hex += Digits[c >> 4];
    hex += Digits[c & 15];
  }
  return hex;
}

// One line, flushed at once: a test may read the log while the program runs.
inline void WriteJsonLine(FILE* log, const std::string& json) {
  fprintf(log, "%s\n", json.c_str());
  fflush(log);
}
