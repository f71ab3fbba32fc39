// Path texts, safe for the double-byte ANSI code pages: character
// boundaries, trailing delimiters, root parts, full paths and existence
// tests. Both '\' and '/' count as delimiters; only '\' is ever added.
// Nothing here raises.
#pragma once

#include "support/Base.h"
#include "support/Win32.h"

// 2 when the byte at `position` (0-based) is a lead byte of the ANSI code
// page and another byte follows it in the text, else 1.
uint32_t CharByteCount(const Text& text, uint32_t position);

// 0-based position of the first byte of the last character among the
// first `length` bytes of the text; -1 when `length` is 0.
int32_t FindLastCharIn(const Text& text, uint32_t length);
// The same for the whole text.
inline int32_t FindLastChar(const Text& text) { return FindLastCharIn(text, text.Length()); }

inline bool IsPathDelimiter(char c) { return c == '\\' || c == '/'; }

Text AppendPathDelimiter(const Text& path);
uint32_t RootPartLength(const Text& path);
Text StripTrailingDelimiters(const Text& path);

// GetFullPathNameA's result, or the path unchanged when that fails.
Text ExpandToFullPath(const Text& path);
DWORD QueryAttributes(const Text& path);
bool IsExistingDirectory(const Text& path);
bool PathExists(const Text& path);
