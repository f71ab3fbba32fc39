// Path texts: character boundaries by the ANSI code page, delimiters,
// root parts, and the file-system queries on paths.

#include "support/PathFunc.h"

#ifdef _WIN32
#include "support/Win32.h"
#endif

uint32_t CharByteCount(const Text& text, uint32_t position) {
#ifdef _WIN32
  if (position + 1 < text.Length() && IsDBCSLeadByte(BYTE(text[position]))) return 2;
#else
  (void)text;
  (void)position;
#endif
  return 1;
}

int32_t FindLastCharIn(const Text& text, uint32_t length) {
  if (length == 0) return -1;
#ifdef _WIN32
  // CharPrevA knows the trail bytes of the ANSI code page, so a trail byte
  // that equals '\' is never taken for a character of its own.
  const char* start = text.Data();
  return int32_t(CharPrevA(start, start + length) - start);
#else
  (void)text;
  return int32_t(length - 1);
#endif
}
