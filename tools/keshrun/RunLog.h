// The helper's log: one JSON object per line, flushed at once so that a
// reader sees every event even of a helper that was killed. Byte texts go
// as hex, never converted; UTF-8 forms of wide texts are hex as well.
#pragma once

#include <stdio.h>

#include <string>

#include "support/Win32.h"
#include "tools/HexText.h"

// UTF-8 of a UTF-16 text; unpaired surrogates become U+FFFD.
std::string Utf8OfWide(const std::wstring& wide);

// Strict UTF-8 to UTF-16; false for bytes that are no UTF-8.
bool WideOfUtf8(const std::string& utf8, std::wstring& wide);

// A text of the ANSI code page, as GetCommandLineA gives the wide command
// line to a program: WideCharToMultiByte with CP_ACP.
std::string AnsiOfWide(const std::wstring& wide);

class TRunLog {
public:
  TRunLog() = default;
  TRunLog(const TRunLog&) = delete;
  TRunLog& operator=(const TRunLog&) = delete;
  ~TRunLog();

  // `path` is UTF-8: the run's folder may lie outside the ANSI code page.
  bool Open(const std::string& path);
  // Without an open file the lines go to stderr.
  void Line(const std::string& json);
  void Error(const std::string& what, DWORD code);

private:
  FILE* File_ = nullptr;
};

// Members of a JSON object: "name":"hex" and "name":number.
std::string HexMember(const char* name, const std::string& bytes);
std::string NumberMember(const char* name, long long value);
