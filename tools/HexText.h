// Byte texts as lower-case hex and back: how kesh's JSON, the run helper's
// log and the end-to-end programs' logs carry bytes that must not be
// converted on the way.
#pragma once

#include <string>

inline std::string HexOf(const std::string& bytes) {
  static const char Digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char byte : bytes) hex += {Digits[byte >> 4], Digits[byte & 15]};
  return hex;
}

// The bytes of a text HexOf made; a trailing odd digit is ignored.
inline std::string BytesOfHex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += char(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}
