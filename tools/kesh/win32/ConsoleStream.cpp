// UTF-8 goes to a console as UTF-16 (WriteConsoleW shows every character
// whatever the console's code page), with a character cut by a flush kept
// for the next one; to anything else it goes as it is.

#include "tools/kesh/win32/ConsoleStream.h"

#include "support/Win32.h"
#include "tools/kesh/text/win32/WideText.h"

namespace {

// The length of the complete UTF-8 characters at the start of `text`: a
// lead byte near the end whose character has not fully arrived stays out.
size_t CompleteLength(const std::string& text) {
  size_t end = text.size();
  for (size_t back = 1; back <= 3 && back <= text.size(); ++back) {
    const unsigned char byte = static_cast<unsigned char>(text[text.size() - back]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    if (length > back) end = text.size() - back;
    break;
  }
  return end;
}

}  // namespace

TConsoleBuffer::TConsoleBuffer(unsigned long standardHandle)
    : Handle(GetStdHandle(DWORD(standardHandle))) {
  DWORD mode;
  IsConsole = Handle && Handle != INVALID_HANDLE_VALUE && GetConsoleMode(Handle, &mode);
  setp(Buffer, Buffer + sizeof Buffer);
}

TConsoleBuffer::~TConsoleBuffer() { Flush(); }

TConsoleBuffer::int_type TConsoleBuffer::overflow(int_type character) {
  Flush();
  if (!traits_type::eq_int_type(character, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(character);
    pbump(1);
  }
  return traits_type::not_eof(character);
}

int TConsoleBuffer::sync() {
  Flush();
  return 0;
}

void TConsoleBuffer::Flush() {
  const size_t size = size_t(pptr() - pbase());
  setp(Buffer, Buffer + sizeof Buffer);
  if (!Handle || Handle == INVALID_HANDLE_VALUE) return;
  if (IsConsole) {
    Pending.append(Buffer, size);
    WriteConsoleText();
    return;
  }
  for (const char* at = Buffer; at < Buffer + size;) {
    DWORD written = 0;
    if (!WriteFile(Handle, at, DWORD(Buffer + size - at), &written, nullptr) || written == 0)
      return;  // a closed pipe: the output has no reader any more
    at += written;
  }
}

void TConsoleBuffer::WriteConsoleText() {
  const size_t complete = CompleteLength(Pending);
  const std::wstring wide = WideOf(Pending.substr(0, complete));
  Pending.erase(0, complete);
  for (size_t at = 0; at < wide.size();) {
    DWORD written = 0;
    if (!WriteConsoleW(Handle, wide.data() + at, DWORD(wide.size() - at), &written, nullptr) ||
        written == 0)
      return;
    at += written;
  }
}
