// The Windows half of the code-page tables: the system's own conversions,
// strict both ways (MB_ERR_INVALID_CHARS, WC_NO_BEST_FIT_CHARS and the
// default-character flag), through UTF-16.

#include "tools/kesh/text/CodePageTable.h"

#include "support/Win32.h"
#include "tools/kesh/text/win32/WideText.h"

namespace {

// Strict UTF-8 to UTF-16: false for a sequence that is not UTF-8.
bool WideOfStrict(const std::string& utf8, std::wstring& wide) {
  wide.clear();
  // MultiByteToWideChar fails on a length of zero, so an empty text has to succeed here, before
  // the call.
  if (utf8.empty()) return true;
  // This call only measures. Since the byte count is passed, a NUL inside the text is converted
  // like any other character and no terminator is added to the length.
  const int length =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), int(utf8.size()), nullptr, 0);
  if (length <= 0) return false;
  wide.resize(size_t(length));
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), int(utf8.size()), &wide[0],
                             length) == length;
}

}  // namespace

struct TCodePageTable::TState {
  UINT CodePage;
  // Asked of the system once, at construction; Encode and Decode refuse everything while it is
  // false.
  bool Known;
};

TCodePageTable::TCodePageTable(uint32_t codePage)
    : State_(new TState{UINT(codePage), IsValidCodePage(UINT(codePage)) != 0}) {}

TCodePageTable::~TCodePageTable() = default;

bool TCodePageTable::Valid() const { return State_->Known; }

// Goes through UTF-16, measuring before it writes: "é" is the two bytes C3 A9, then one UTF-16
// unit, then the single byte E9 in code page 1252.
bool TCodePageTable::Encode(const std::string& utf8, std::string& bytes) {
  bytes.clear();
  std::wstring wide;
  if (!State_->Known || !WideOfStrict(utf8, wide)) return false;
  if (wide.empty()) return true;
  // UTF-8 takes neither the flag nor the default-character question.
  const bool utf8Target = State_->CodePage == CP_UTF8;
  // Without this flag a lookalike could be written, such as "a" for "ā" in 1252, and usedDefault
  // would stay FALSE.
  const DWORD flags = utf8Target ? 0 : WC_NO_BEST_FIT_CHARS;
  BOOL usedDefault = FALSE;
  BOOL* askDefault = utf8Target ? nullptr : &usedDefault;
  const int size = WideCharToMultiByte(State_->CodePage, flags, wide.data(), int(wide.size()),
                                       nullptr, 0, nullptr, askDefault);
  // A character the code page lacks still counts towards the size, as the default character, so
  // only usedDefault reveals it; `bytes` is still empty on this return.
  if (size <= 0 || usedDefault) return false;
  bytes.resize(size_t(size));
  const int written = WideCharToMultiByte(State_->CodePage, flags, wide.data(), int(wide.size()),
                                          &bytes[0], size, nullptr, askDefault);
  return written == size && !usedDefault;
}

bool TCodePageTable::Decode(const std::string& bytes, std::string& utf8) {
  utf8.clear();
  if (!State_->Known) return false;
  if (bytes.empty()) return true;
  // The flag makes an incomplete sequence fail, such as a lone lead byte 0x81 in 932, instead of
  // being replaced.
  const int length = MultiByteToWideChar(State_->CodePage, MB_ERR_INVALID_CHARS, bytes.data(),
                                         int(bytes.size()), nullptr, 0);
  if (length <= 0) return false;
  std::wstring wide(size_t(length), L'\0');
  if (MultiByteToWideChar(State_->CodePage, MB_ERR_INVALID_CHARS, bytes.data(), int(bytes.size()),
                          &wide[0], length) != length)
    return false;
  utf8 = Utf8Of(wide);
  return true;
}

std::string UnknownCodePageText(uint32_t codePage) {
  return "code page " + std::to_string(codePage) +
         " is unknown to Windows here (IsValidCodePage), so kesh cannot write texts in it";
}
