// The helper's JSON-lines log and the conversions of texts into it.

#include "tools/keshrun/RunLog.h"

#include <vector>

namespace {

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

std::string Utf8OfWide(const std::wstring& wide) { return NarrowOfWide(CP_UTF8, wide); }

std::string AnsiOfWide(const std::wstring& wide) { return NarrowOfWide(CP_ACP, wide); }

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

TRunLog::~TRunLog() {
  if (File_) fclose(File_);
}

bool TRunLog::Open(const std::string& path) {
  std::wstring wide;
  if (!WideOfUtf8(path, wide)) return false;
  File_ = _wfopen(wide.c_str(), L"wb");
  return File_ != nullptr;
}

void TRunLog::Line(const std::string& json) {
  // One call per line: the debugger thread logs too.
  FILE* target = File_ ? File_ : stderr;
  fputs((json + "\n").c_str(), target);
  fflush(target);
}

void TRunLog::Error(const std::string& what, DWORD code) {
  Line("{\"event\":\"error\",\"what\":\"" + what + "\",\"code\":" + std::to_string(code) + "}");
}

std::string HexMember(const char* name, const std::string& bytes) {
  return std::string("\"") + name + "\":\"" + HexOf(bytes) + "\"";
}

std::string NumberMember(const char* name, long long value) {
  return std::string("\"") + name + "\":" + std::to_string(value);
}
