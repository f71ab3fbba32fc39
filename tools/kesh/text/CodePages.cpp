// UTF-8 is checked by hand, so that the fault's offset is exact; code pages
// go through the platform's tables (CodePageTable.h) one character at a
// time, each converted back to see that the code page holds the character
// itself and not a look-alike.

#include "tools/kesh/text/CodePages.h"

#include <algorithm>

#include "tools/HexText.h"
#include "tools/kesh/text/CodePageTable.h"

namespace {

// The length of the UTF-8 character at `at`, 0 when it is not one; its
// value goes to `codePoint`.
size_t DecodeUtf8At(const std::string& text, size_t at, uint32_t& codePoint) {
  // Byte 0 is read before any length test, so `at` must lie inside the text; the callers' loops
  // see to that.
  const auto byte = [&](size_t i) { return uint8_t(text[at + i]); };
  const uint8_t lead = byte(0);
  if (lead < 0x80) {
    codePoint = lead;
    return 1;
  }
  size_t length;
  uint32_t minimum;
  // C0 and C1 could only begin overlong forms and F5 upwards would pass U+10FFFF, so neither is a
  // lead byte. `minimum` is the smallest value that needs this length.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, minimum = 0x80, codePoint = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, minimum = 0x800, codePoint = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, minimum = 0x10000, codePoint = lead & 0x07;
  } else {
    return 0;
  }
  // A character cut off by the end of the text is refused here, before its missing bytes are read.
  if (text.size() - at < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six low bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    codePoint = codePoint << 6 | (byte(i) & 0x3F);
  }
  // The lead byte alone does not rule these out: E0 80 80 gives 0, below 0x800; ED A0 80 gives the
  // surrogate 0xD800; F4 90 80 80 gives 0x110000.
  if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
    return 0;
  return length;
}

[[noreturn]] void UnknownCodePage(uint32_t codePage) {
  throw EUnknownEncoding(UnknownCodePageText(codePage));
}

const char Utf16Fix[] = "save it as UTF-8, or as UTF-16 with a byte-order mark";

// The text after a UTF-16 byte-order mark as UTF-8. Notepad's "Unicode" is
// little-endian, its "Unicode big endian" the other.
std::string Utf8OfUtf16(const std::string& content, bool bigEndian) {
  // Reads two bytes, so the caller must know that at + 1 is inside the content. 41 00 is 0x41 in
  // little-endian order and 0x4100 in big-endian.
  const auto unit = [&](size_t at) {
    const uint8_t first = uint8_t(content[at]), second = uint8_t(content[at + 1]);
    return bigEndian ? uint32_t(first) << 8 | second : uint32_t(second) << 8 | first;
  };
  std::u32string characters;
  size_t line = 1, column = 1;
  size_t at = 2;
  for (; at + 1 < content.size(); at += 2) {
    uint32_t character = unit(at);
    // A high surrogate counts as a pair only when a whole low one follows: D83D DE00 gives 0x10000
    // + 0xF400 + 0x200 = 0x1F600. The extra step of 2 below takes the second unit, and the loop's
    // own step the first.
    if (character >= 0xD800 && character <= 0xDBFF && at + 3 < content.size() &&
        unit(at + 2) >= 0xDC00 && unit(at + 2) <= 0xDFFF) {
      character = 0x10000 + ((character - 0xD800) << 10) + (unit(at + 2) - 0xDC00);
      at += 2;
    } else if (character >= 0xD800 && character <= 0xDFFF) {
      throw EUtf16File("UTF-16 (by its byte-order mark), but byte " + std::to_string(at) +
                           " starts half a character (a lone surrogate " +
                           HexNumber(character, 4) + "): " + Utf16Fix,
                       line, column);
    }
    characters.push_back(char32_t(character));
    // Counted after pairs are joined, so a surrogate pair is one column. A line feed ends its
    // line, and the next character is at column 1.
    column = character == '\n' ? 1 : column + 1;
    line += character == '\n';
  }
  // The loop leaves one byte over exactly when the length is odd. Tested last, so a lone surrogate
  // earlier in the file is reported first, and line and column here point past the last whole
  // character.
  if (at < content.size())
    throw EUtf16File("UTF-16 (by its byte-order mark), but of an odd length, " +
                         std::to_string(content.size()) + " bytes, so its end is missing: " +
                         Utf16Fix,
                     line, column);
  return EncodeUtf8(characters);
}

// Text that starts with a zero byte beside a non-zero one is ASCII in
// UTF-16: no UTF-8 or ANSI text starts so.
bool LooksLikeUtf16(const std::string& content) {
  return content.size() >= 2 && (content[0] == 0) != (content[1] == 0);
}

}  // namespace

EInvalidUtf8::EInvalidUtf8(size_t offset, uint8_t byte)
    : std::runtime_error("byte " + HexNumber(byte, 2) + " is not valid UTF-8"), Offset(offset) {}

EUndefinedByte::EUndefinedByte(size_t offset, uint8_t byte, uint32_t codePage)
    : std::runtime_error("byte " + HexNumber(byte, 2) + " is not a character of code page " +
                         std::to_string(codePage)),
      Offset(offset) {}

EUnrepresentable::EUnrepresentable(uint32_t codePoint, size_t index, uint32_t codePage)
    : std::runtime_error(DescribeCharacter(codePoint) +
                         (codePage == 0 ? std::string(" is not ASCII, the only characters of code page 0 (any)")
                                        : " has no place in code page " + std::to_string(codePage))),
      CodePoint(codePoint),
      Index(index) {}

// A length of 0 must throw at once: besides marking the fault, it would leave `at` standing still
// and the loop endless.
void CheckUtf8(const std::string& text) {
  uint32_t codePoint;
  for (size_t at = 0; at < text.size();) {
    const size_t length = DecodeUtf8At(text, at, codePoint);
    if (length == 0) throw EInvalidUtf8(at, uint8_t(text[at]));
    at += length;
  }
}

size_t Utf8Length(const std::string& text) {
  // Counts the bytes that are not continuation bytes (10xxxxxx), one per character: C3 A9 counts
  // as 1. Nothing is checked, so invalid input gets a number too, not an exception.
  return size_t(std::count_if(text.begin(), text.end(),
                              [](char byte) { return (uint8_t(byte) & 0xC0) != 0x80; }));
}

std::u32string DecodeUtf8(const std::string& text) {
  std::u32string characters;
  uint32_t codePoint;
  for (size_t at = 0; at < text.size();) {
    const size_t length = DecodeUtf8At(text, at, codePoint);
    if (length == 0) throw EInvalidUtf8(at, uint8_t(text[at]));
    characters += char32_t(codePoint);
    at += length;
  }
  return characters;
}

// The values are not checked: a surrogate would be written as three bytes that DecodeUtf8At
// refuses. Utf8OfUtf16 rejects lone surrogates before it calls this.
std::string EncodeUtf8(const std::u32string& characters) {
  std::string utf8;
  for (const char32_t codePoint : characters) {
    if (codePoint < 0x80) {
      utf8 += char(codePoint);
    } else if (codePoint < 0x800) {
      utf8 += {char(0xC0 | codePoint >> 6), char(0x80 | (codePoint & 0x3F))};
    } else if (codePoint < 0x10000) {
      utf8 += {char(0xE0 | codePoint >> 12), char(0x80 | (codePoint >> 6 & 0x3F)),
               char(0x80 | (codePoint & 0x3F))};
    } else {
      utf8 += {char(0xF0 | codePoint >> 18), char(0x80 | (codePoint >> 12 & 0x3F)),
               char(0x80 | (codePoint >> 6 & 0x3F)), char(0x80 | (codePoint & 0x3F))};
    }
  }
  return utf8;
}

std::string DescribeCharacter(uint32_t codePoint) {
  const std::string number = "U+" + HexDigits(codePoint, 4);
  if (codePoint < 0x20 || (codePoint >= 0x7F && codePoint < 0xA0)) return number;
  return std::string(number) + " '" + EncodeUtf8(std::u32string(1, char32_t(codePoint))) + "'";
}

std::string ToCodePage(const std::string& utf8, uint32_t codePage) {
  std::string result;
  uint32_t codePoint;
  if (codePage == 0) {
    // `at` counts bytes and `index` characters; the exception carries the second. In "éa€" the
    // euro sign is at byte 3 but has index 2.
    for (size_t at = 0, index = 0; at < utf8.size(); ++index) {
      const size_t length = DecodeUtf8At(utf8, at, codePoint);
      if (length == 0) throw EInvalidUtf8(at, uint8_t(utf8[at]));
      if (codePoint >= 0x80) throw EUnrepresentable(codePoint, index, codePage);
      at += length;
    }
    return utf8;
  }
  TCodePageTable table(codePage);
  if (!table.Valid()) UnknownCodePage(codePage);
  std::string bytes, back;
  for (size_t at = 0, index = 0; at < utf8.size(); ++index) {
    const size_t length = DecodeUtf8At(utf8, at, codePoint);
    if (length == 0) throw EInvalidUtf8(at, uint8_t(utf8[at]));
    const std::string character = utf8.substr(at, length);
    // The order matters: `bytes` has a meaning only after Encode succeeds, and `back` only after
    // Decode does. The last comparison catches a best fit: were U+0100 written as "A", "A" would
    // come back and differ. EncodeComposed relies on the index thrown here to find the refused
    // character and go on after it.
    if (!table.Encode(character, bytes) || bytes.empty() || !table.Decode(bytes, back) ||
        back != character)
      throw EUnrepresentable(codePoint, index, codePage);
    result += bytes;
    at += length;
  }
  return result;
}

bool IsConvertibleCodePage(uint32_t codePage) {
  // 0 has no table of its own, so it is answered before one is built.
  return codePage == 0 || TCodePageTable(codePage).Valid();
}

std::string FromCodePage(const std::string& bytes, uint32_t codePage,
                         const std::string& replacement) {
  std::string result;
  if (codePage == 0) {
    // Works by bytes, so two neighbouring bytes above 0x7F give two replacements.
    for (char byte : bytes) result += uint8_t(byte) < 0x80 ? std::string(1, byte) : replacement;
    return result;
  }
  TCodePageTable table(codePage);
  if (!table.Valid()) UnknownCodePage(codePage);
  // A character is one byte or, in the double-byte code pages, two.
  std::string piece;
  for (size_t at = 0; at < bytes.size();) {
    // One byte is tried first, and two only if it is no character alone: in code page 932, 82
    // fails and 82 A0 is one letter.
    if (table.Decode(bytes.substr(at, 1), piece) && !piece.empty()) {
      result += piece;
      at += 1;
    } else if (at + 1 < bytes.size() && table.Decode(bytes.substr(at, 2), piece) &&
               !piece.empty()) {
      result += piece;
      at += 2;
    } else {
      result += replacement;
      // Just one byte is given up, so the byte after it gets its own try and may still be read as
      // a character.
      at += 1;
    }
  }
  return result;
}

uint32_t EncodingCodePage(const std::string& encoding) {
  std::string lower;
  // The cast keeps bytes above 0x7F from reaching tolower as negative values, which it does not
  // allow.
  for (char character : encoding) lower += char(tolower(uint8_t(character)));
  if (lower == "utf-8" || lower == "utf8") return 65001;
  // At most five digits and nothing else may follow "cp", so stoul below can neither overflow nor
  // throw. "cp" alone is refused, and "cp0" yields 0, the same answer as an unknown name.
  if (lower.size() < 3 || lower.size() > 7 || lower.compare(0, 2, "cp") != 0 ||
      lower.find_first_not_of("0123456789", 2) != std::string::npos)
    return 0;
  return uint32_t(std::stoul(lower.substr(2)));
}

std::string DecodeFile(const std::string& content, const std::string& encoding) {
  const uint32_t codePage = EncodingCodePage(encoding);
  if (codePage == 0)
    throw EUnknownEncoding("unknown encoding \"" + encoding + "\" (utf-8, or cp and a number)");
  // A byte-order mark says what the file is, whatever it was said to be.
  if (content.compare(0, 2, "\xFF\xFE") == 0) return Utf8OfUtf16(content, false);
  // compare shortens its range to what the content holds, so an empty or one-byte file simply does
  // not match.
  if (content.compare(0, 2, "\xFE\xFF") == 0) return Utf8OfUtf16(content, true);
  if (LooksLikeUtf16(content))
    throw EUtf16File(std::string("UTF-16 without a byte-order mark, which does not say the "
                                 "order of its bytes: ") + Utf16Fix,
                     1, 1);
  if (codePage == 65001) {
    const bool bom = content.compare(0, 3, "\xEF\xBB\xBF") == 0;
    std::string text = bom ? content.substr(3) : content;
    try {
      CheckUtf8(text);
    } catch (const EInvalidUtf8& error) {
      // CheckUtf8 counted from after the byte-order mark, so its 3 bytes are added back: a bad
      // byte right behind the mark is at offset 3 of the file, not 0.
      throw EInvalidUtf8(error.Offset + (bom ? 3 : 0), uint8_t(content[error.Offset + (bom ? 3 : 0)]));
    }
    return text;
  }
  TCodePageTable table(codePage);
  if (!table.Valid()) UnknownCodePage(codePage);
  std::string result, piece;
  for (size_t at = 0; at < content.size();) {
    // The same steps as in FromCodePage, but a byte that fits neither way ends the reading, with
    // its own offset.
    if (table.Decode(content.substr(at, 1), piece) && !piece.empty()) {
      at += 1;
    } else if (at + 1 < content.size() && table.Decode(content.substr(at, 2), piece) &&
               !piece.empty()) {
      at += 2;
    } else {
      throw EUndefinedByte(at, uint8_t(content[at]), codePage);
    }
    result += piece;
  }
  return result;
}

bool IsWindowsAnsiCodePage(uint32_t codePage) {
  // 65001 gets false here, although EncodingCodePage returns it for "utf-8".
  return codePage == 874 || codePage == 932 || codePage == 936 || codePage == 949 ||
         codePage == 950 || (codePage >= 1250 && codePage <= 1258);
}

bool IsWindowsLanguageId(uint32_t languageId) {
  // The primary languages of the Windows SDK (LANG_*), neutral excepted.
  static const uint8_t primaries[] = {
      0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f,
      0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e,
      0x1f, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x2b, 0x2c, 0x2d,
      0x2e, 0x2f, 0x32, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x3b, 0x3c, 0x3e, 0x3f, 0x40,
      0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x4b, 0x4c, 0x4d, 0x4e, 0x4f,
      0x50, 0x51, 0x52, 0x53, 0x54, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x5b, 0x5d, 0x5e, 0x5f, 0x60,
      0x61, 0x62, 0x63, 0x64, 0x65, 0x68, 0x6a, 0x6b, 0x6c, 0x6d, 0x6e, 0x6f, 0x70, 0x73, 0x78,
      0x7a, 0x7c, 0x7e, 0x7f, 0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x8c};
  // Must come before the mask, which would drop the high bits and let 0x10409 pass as 0x09.
  if (languageId > 0xFFFF) return false;
  // 0x0409 and 0x0C09 both give 0x09. Neutral, 0, is not in the table, so 0x0400 is refused.
  const uint32_t primary = languageId & 0x3FF;
  return std::find(std::begin(primaries), std::end(primaries), primary) != std::end(primaries);
}
