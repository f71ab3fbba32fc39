// The one hex form of the tools and the test programs: byte texts as
// lower-case hex pairs and back (kesh's JSON, the run helper's job and log,
// the end-to-end programs' logs carry bytes that must not be converted on
// the way), and numbers in messages as upper-case digits after "0x".
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

// 0 to 15 for a hexadecimal digit of either case; -1 for anything else.
inline int HexDigitValue(char character) {
  if (character >= '0' && character <= '9') return character - '0';
  if (character >= 'a' && character <= 'f') return character - 'a' + 10;
  if (character >= 'A' && character <= 'F') return character - 'A' + 10;
  return -1;
}

// Upper-case digits of `value`, at least `minDigits` of them: HexDigits(0x1F, 4)
// is "001F".
inline std::string HexDigits(uint32_t value, int minDigits) {
  static const char Digits[] = "0123456789ABCDEF";
  std::string digits;
  for (int count = 0; value != 0 || count < minDigits; ++count, value >>= 4)
    digits.insert(digits.begin(), Digits[value & 15]);
  return digits;
}

// A number as messages show it: "0x" and HexDigits, so 0x0409 or 0x0000ABCD.
inline std::string HexNumber(uint32_t value, int minDigits) {
  return "0x" + HexDigits(value, minDigits);
}

// Every byte as two lower-case digits.
inline std::string HexOf(const std::string& bytes) {
  static const char Digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char byte : bytes) hex += {Digits[byte >> 4], Digits[byte & 15]};
  return hex;
}

// The bytes of a hex text of digit pairs of either case; false, with
// `bytes` empty, for an odd length or a character that is no digit.
inline bool BytesOfHex(const char* hex, size_t length, std::string& bytes) {
  bytes.clear();
  if (length % 2) return false;
  for (size_t i = 0; i < length; i += 2) {
    const int high = HexDigitValue(hex[i]);
    const int low = HexDigitValue(hex[i + 1]);
    if (high < 0 || low < 0) {
      bytes.clear();
      return false;
    }
    bytes += char(high << 4 | low);
  }
  return true;
}

inline bool BytesOfHex(const std::string& hex, std::string& bytes) {
  return BytesOfHex(hex.data(), hex.size(), bytes);
}
