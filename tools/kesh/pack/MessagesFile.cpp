// Messages text files in, texts in a code page out. A text is kept as
// pieces with their columns until its code page is known.

#include "tools/kesh/pack/MessagesFile.h"

#include <string.h>

#include <algorithm>
#include <stdexcept>

#include "support/Base.h"
#include "tools/HexText.h"
#include "tools/kesh/text/CodePages.h"

namespace {

[[noreturn]] void LineError(const std::string& fileName, size_t line, const std::string& what) {
  throw std::runtime_error(fileName + ":" + std::to_string(line) + ": " + what);
}


// The text after "=", which starts at character column `column`, as pieces:
// runs of characters, each character escape on its own (so that the columns
// of the characters after it stay exact), and runs of \xHH bytes.
SourceText Unescape(const std::string& raw, size_t column, const std::string& fileName,
                    size_t line) {
  SourceText text;
  text.Line = line;
  const auto add = [&text](const std::string& bytes, bool verbatim, size_t at) {
    if (verbatim && !text.Pieces.empty() && text.Pieces.back().Verbatim)
      text.Pieces.back().Bytes += bytes;
    else
      text.Pieces.push_back(TextPiece{bytes, verbatim, at});
  };
  for (size_t i = 0; i < raw.size();) {
    if (raw[i] != '\\') {
      const size_t end = std::min(raw.find('\\', i), raw.size());
      const std::string run = raw.substr(i, end - i);
      add(run, false, column);
      column += Utf8Length(run);
      i = end;
      continue;
    }
    if (i + 1 == raw.size()) LineError(fileName, line, "a backslash ends the line");
    const char kind = raw[i + 1];
    if (kind == 'x') {
      const int high = i + 2 < raw.size() ? HexDigitValue(raw[i + 2]) : -1;
      const int low = i + 3 < raw.size() ? HexDigitValue(raw[i + 3]) : -1;
      if (high < 0 || low < 0) LineError(fileName, line, "\\x needs two hexadecimal digits");
      if (high == 0 && low == 0) LineError(fileName, line, "a text cannot hold a zero byte");
      add(std::string(1, char(high * 16 + low)), true, column);
      column += 4;
      i += 4;
      continue;
    }
    const char* const escapes = "n\nr\rt\t\\\\";
    const char* found = strchr(escapes, kind);
    if (kind == 0 || !found || (found - escapes) % 2 != 0)
      LineError(fileName, line, std::string("unknown escape \\") + kind);
    add(std::string(1, found[1]), false, column);
    column += 2;
    i += 2;
  }
  return text;
}

uint32_t ParseIdentifier(const std::string& digits, const std::string& fileName, size_t line) {
  if (digits.empty() || digits.size() > 3 || digits.find_first_not_of("0123456789") != std::string::npos)
    LineError(fileName, line, "expected ID=text with a decimal ID, got \"" + digits + "\"");
  const uint32_t id = uint32_t(std::stoul(digits));
  if (id >= MessageCount)
    LineError(fileName, line, "message ID " + digits + " is outside 0 to 206");
  return id;
}

}  // namespace

std::vector<SourceText> ParseMessagesText(const std::string& content,
                                          const std::string& fileName) {
  std::vector<SourceText> texts(MessageCount);
  std::vector<size_t> definedAt(MessageCount, 0);
  size_t start = 0;
  for (size_t line = 1; start < content.size(); ++line) {
    size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    std::string raw = content.substr(start, end - start);
    start = end + 1;
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();  // files saved with CRLF
    if (raw.find('\0') != std::string::npos) LineError(fileName, line, "the line holds a zero byte");
    if (raw.find_first_not_of(" \t") == std::string::npos || raw[0] == '#') continue;
    const size_t equals = raw.find('=');
    if (equals == std::string::npos) LineError(fileName, line, "expected ID=text");
    const uint32_t id = ParseIdentifier(raw.substr(0, equals), fileName, line);
    if (definedAt[id])
      LineError(fileName, line,
                "message " + std::to_string(id) + " is already given on line " +
                    std::to_string(definedAt[id]));
    definedAt[id] = line;
    texts[id] = Unescape(raw.substr(equals + 1), equals + 2, fileName, line);
  }
  return texts;
}

std::string EncodeSourceText(const SourceText& text, uint32_t codePage,
                             const std::string& fileName, const std::string& where) {
  std::string bytes;
  for (const TextPiece& piece : text.Pieces) {
    if (piece.Verbatim) {
      bytes += piece.Bytes;
      continue;
    }
    try {
      bytes += ToCodePage(piece.Bytes, codePage);
    } catch (const EUnrepresentable& error) {
      throw std::runtime_error(fileName + ":" + std::to_string(text.Line) + ":" +
                               std::to_string(piece.Column + error.Index) + ": " + error.what() +
                               where);
    }
  }
  return bytes;
}

std::vector<std::string> EncodeMessages(const std::vector<SourceText>& texts, uint32_t codePage,
                                        const std::string& fileName, const std::string& where) {
  std::vector<std::string> result;
  for (const SourceText& text : texts)
    result.push_back(EncodeSourceText(text, codePage, fileName, where));
  return result;
}
