// Path texts: character boundaries by the ANSI code page, delimiters,
// root parts, and the file-system queries on paths.

#include "support/win32/PathFunc.h"

uint32_t CharByteCount(const Text& text, uint32_t position) {
  if (position + 1 < text.Length() && IsDBCSLeadByte(BYTE(text[position]))) return 2;
  return 1;
}

int32_t FindLastCharIn(const Text& text, uint32_t length) {
  if (length == 0) return -1;
  // CharPrevA knows the trail bytes of the ANSI code page, so a trail byte
  // that equals '\' is never taken for a character of its own.
  const char* start = text.Data();
  return int32_t(CharPrevA(start, start + length) - start);
}

Text AppendPathDelimiter(const Text& path) {
  const int32_t last = FindLastChar(path);
  if (last < 0) return path;
  if (IsPathDelimiter(path[uint32_t(last)])) return path;
  return path + Text("\\");
}

namespace {

// The length of "\\server\share": both leading delimiters, the server, the
// delimiter run after it and the share, up to the next delimiter or the end.
uint32_t UncRootLength(const Text& path) {
  const uint32_t length = path.Length();
  uint32_t position = 2;
  uint32_t delimiters = 0;
  while (position < length) {
    if (IsPathDelimiter(path[position])) {
      if (++delimiters == 2) break;
      while (position < length && IsPathDelimiter(path[position])) ++position;
    } else {
      position += CharByteCount(path, position);
    }
  }
  return position;
}

}  // namespace

uint32_t RootPartLength(const Text& path) {
  const uint32_t length = path.Length();
  if (length >= 2 && IsPathDelimiter(path[0]) && IsPathDelimiter(path[1]))
    return UncRootLength(path);
  if (length >= 1 && IsPathDelimiter(path[0])) return 1;
  if (length >= 1) {
    // The drive "letter" may be a double-byte character: the colon is
    // looked for after the first whole character.
    const uint32_t colon = CharByteCount(path, 0);
    if (colon < length && path[colon] == ':')
      return colon + 1 < length && IsPathDelimiter(path[colon + 1]) ? colon + 2 : colon + 1;
  }
  return 0;
}

Text StripTrailingDelimiters(const Text& path) {
  const uint32_t root = RootPartLength(path);
  uint32_t end = path.Length();
  while (end > root) {
    const int32_t last = FindLastCharIn(path, end);
    if (!IsPathDelimiter(path[uint32_t(last)])) break;
    --end;
  }
  return end == path.Length() ? path : path.Left(end);
}

Text ExpandToFullPath(const Text& path) {
  const DWORD capacity = 4096;
  Text full;
  full.Resize(capacity);
  char* filePart = nullptr;
  const DWORD length = GetFullPathNameA(path.CStr(), capacity, full.MutableData(), &filePart);
  if (length == 0 || length >= capacity) return path;
  return full.Left(length);
}

DWORD QueryAttributes(const Text& path) {
  return GetFileAttributesA(StripTrailingDelimiters(path).CStr());
}

bool IsExistingDirectory(const Text& path) {
  const DWORD attributes = QueryAttributes(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool PathExists(const Text& path) { return QueryAttributes(path) != INVALID_FILE_ATTRIBUTES; }
