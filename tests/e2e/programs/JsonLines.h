// Shared by the end-to-end programs: their logs are JSON lines whose byte
// texts are written as hex, so the ANSI bytes reach the tests unconverted.
#pragma once

#include <stdio.h>

#include <string>

#include "tools/HexText.h"


// One line, flushed at once: a test may read the log while the program runs.
inline void WriteJsonLine(FILE* log, const std::string& json) {
  fprintf(log, "%s\n", json.c_str());
  fflush(log);
}
