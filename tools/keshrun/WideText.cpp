// keshrun's conversions of wide texts, through the system's own tables.

#include "tools/keshrun/WideText.h"

#include <vector>

namespace {

// Converts in two passes: the first has no buffer and only asks for the size, the second fills a
// buffer of that size. The length is passed explicitly, so no terminator is counted. A failed
// conversion gives an empty string, as an empty text does.
std::string NarrowOfWide(UINT codePage, const std::wstring& wide) {
  if (wide.empty()) return std::string();
  const int size = WideCharToMultiByte(codePage, 0, wide.data(), int(wide.size()), nullptr, 0,
                                       nullptr, nullptr);
  if (size <= 0) return std::string();
  std::vector<char> bytes(static_cast<size_t>(size));
  WideCharToMultiByte(codePage, 0, wide.data(), int(wide.size()), bytes.data(), size, nullptr,
                      nullptr);
  return std::string(bytes.data(), bytes.size());
}

}  // namespace

// The bytes C3 A9 give one UTF-16 unit; a lone C3 makes the first pass return 0, and the result is
// false with `wide` left empty.
bool WideOfUtf8(const std::string& utf8, std::wstring& wide) {
  wide.clear();
  if (utf8.empty()) return true;
  const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                         int(utf8.size()), nullptr, 0);
  if (length <= 0) return false;
  wide.resize(size_t(length));
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), int(utf8.size()),
                             &wide[0], length) == length;
}

std::string Utf8OfWide(const std::wstring& wide) { return NarrowOfWide(CP_UTF8, wide); }

std::string AnsiOfWide(const std::wstring& wide) { return NarrowOfWide(CP_ACP, wide); }
