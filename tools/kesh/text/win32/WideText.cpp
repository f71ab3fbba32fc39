// Both directions with CP_UTF8 and no flags, so that a damaged sequence is
// replaced rather than refused: paths and texts here come from the system
// or from the command line, and are shown, not stored.

#include "tools/kesh/text/win32/WideText.h"

#include "support/Win32.h"

std::wstring WideOf(const std::string& utf8) {
  if (utf8.empty()) return std::wstring();
  const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
  std::wstring wide(size_t(length > 0 ? length : 0), L'\0');
  if (length > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), &wide[0], length);
  return wide;
}

std::string Utf8Of(const wchar_t* wide, size_t length) {
  if (length == 0) return std::string();
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide, int(length), nullptr, 0, nullptr, nullptr);
  std::string utf8(size_t(size > 0 ? size : 0), '\0');
  if (size > 0) WideCharToMultiByte(CP_UTF8, 0, wide, int(length), &utf8[0], size, nullptr, nullptr);
  return utf8;
}

std::string Utf8Of(const std::wstring& wide) { return Utf8Of(wide.data(), wide.size()); }
