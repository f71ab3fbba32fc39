// Texts between UTF-8, which setup authors write, and the Windows ANSI code
// pages the loader shows them in: checked UTF-8, conversion through the
// platform's tables (no transliteration, no best fit), and the lists of
// Windows code pages and languages. Raises the exceptions below.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <stdexcept>
#include <string>

// A byte sequence that is not UTF-8: at byte `Offset` of the input.
class EInvalidUtf8 : public std::runtime_error {
public:
  EInvalidUtf8(size_t offset, uint8_t byte);
  size_t Offset;
};

// A character that the target code page cannot hold. `Index` counts the
// characters (not bytes) of the input before it.
class EUnrepresentable : public std::runtime_error {
public:
  EUnrepresentable(uint32_t codePoint, size_t index, uint32_t codePage);
  uint32_t CodePoint;
  size_t Index;
};

// A byte of a file in a code page that the code page does not define: at
// byte `Offset` of the file.
class EUndefinedByte : public std::runtime_error {
public:
  EUndefinedByte(size_t offset, uint8_t byte, uint32_t codePage);
  size_t Offset;
};

// A code page this system cannot convert, or an encoding name that is none
// of UTF-8 and cpNNN: the text names it.
class EUnknownEncoding : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// A UTF-16 file that cannot be read: no byte-order mark, an odd length or
// half a character. Line and Column (from 1, in characters) place the fault.
class EUtf16File : public std::runtime_error {
public:
  EUtf16File(const std::string& what, size_t line, size_t column)
      : std::runtime_error(what), Line(line), Column(column) {}
  size_t Line;
  size_t Column;
};

// Raises EInvalidUtf8 at the first byte that does not belong to a UTF-8
// character (overlong forms, surrogates and values above U+10FFFF included).
void CheckUtf8(const std::string& text);

// The number of characters in valid UTF-8.
size_t Utf8Length(const std::string& text);

// The characters of UTF-8 (EInvalidUtf8 where it is not), and back.
std::u32string DecodeUtf8(const std::string& text);
std::string EncodeUtf8(const std::u32string& characters);

// "U+00E9 'é'" for the message of a character (the quote left out for
// control characters).
std::string DescribeCharacter(uint32_t codePoint);

// The bytes of valid UTF-8 in `codePage`: 0 takes ASCII only. Every
// character must come back from the code page as itself, so a best-fit
// mapping is refused like a missing one (EUnrepresentable). Raises
// EUnknownEncoding when the platform knows no such code page.
std::string ToCodePage(const std::string& utf8, uint32_t codePage);

// Whether ToCodePage can write texts in `codePage`: 0, or one the platform knows.
bool IsConvertibleCodePage(uint32_t codePage);

// The text of `bytes` in `codePage` as UTF-8; a byte the code page does not
// define (and, for code page 0, any byte above 0x7F) becomes `replacement`.
std::string FromCodePage(const std::string& bytes, uint32_t codePage,
                         const std::string& replacement);

// A file's content read in the code page `encoding` ("utf-8", or "cpNNNN"
// in any case) as UTF-8; a UTF-8 file loses its byte-order mark. A UTF-16
// byte-order mark (either order) overrides `encoding`. Raises EInvalidUtf8
// or EUndefinedByte (with the offset in `content`), EUnknownEncoding or
// EUtf16File.
std::string DecodeFile(const std::string& content, const std::string& encoding);

// The code page that names an encoding: 65001 for "utf-8", NNNN for
// "cpNNNN"; 0 for an unknown name.
uint32_t EncodingCodePage(const std::string& encoding);

// 874, 932, 936, 949, 950 and 1250 to 1258: the ANSI code pages Windows
// runs with (GetACP). 0, "any", is not among them.
bool IsWindowsAnsiCodePage(uint32_t codePage);

// A LANGID whose primary language (its low 10 bits) Windows defines; the
// sub-language is not judged. Values above 0xFFFF are no LANGID.
bool IsWindowsLanguageId(uint32_t languageId);
