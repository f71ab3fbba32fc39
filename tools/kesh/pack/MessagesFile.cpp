// Messages text files in, texts in a code page out. A text is kept as
// pieces with their columns until its code page is known.

#include "tools/kesh/pack/MessagesFile.h"

#include <string.h>

#include <algorithm>
#include <stdexcept>

#include "support/Base.h"
#include "tools/HexText.h"
#include "tools/kesh/text/CodePages.h"
#include "tools/kesh/text/Compose.h"

namespace {

// Turns the lines of a messages file into texts in two stages, since the code page is not yet
// known when the file is parsed. ParseMessagesText splits the lines and checks the numbers, and
// Unescape cuts each text into pieces that remember their column. EncodeSourceText later converts
// the pieces one by one, and can still name the exact place of a character that does not fit.
// Results are indexed by message number throughout, with a default entry for a message that is not
// given. Errors found while parsing end here, as FILE:LINE:COLUMN.
[[noreturn]] void PlaceError(const std::string& fileName, size_t line, size_t column,
                             const std::string& what) {
  throw EPackFailure(fileName + ":" + std::to_string(line) + ":" + std::to_string(column) + ": " +
                     what);
}

const char EscapesHint[] = "write \\\\ for a backslash (the escapes are \\n, \\r, \\t, \\\\ and \\xHH)";

// The UTF-8 character that starts at `at`, whole.
std::string CharacterAt(const std::string& text, size_t at) {
  // Continuation bytes of UTF-8 have the form 10xxxxxx, so the loop takes them all and an error
  // message never shows half a character.
  size_t end = at + 1;
  while (end < text.size() && (uint8_t(text[end]) & 0xC0) == 0x80) ++end;
  return text.substr(at, end - at);
}


// The text after "=", which starts at character column `column`, as pieces:
// runs of characters, each character escape on its own (so that the columns
// of the characters after it stay exact), and runs of \xHH bytes.
TSourceText Unescape(const std::string& raw, size_t column, const std::string& fileName,
                    size_t line) {
  TSourceText text;
  text.Line = line;
  // Neighbouring \xHH bytes join into one piece: \x41\x42 becomes the two bytes 0x41 0x42 with the
  // column of the first. Runs of characters are not joined, because each needs its own starting
  // column.
  const auto add = [&text](const std::string& bytes, bool verbatim, size_t at) {
    if (verbatim && !text.Pieces.empty() && text.Pieces.back().Verbatim)
      text.Pieces.back().Bytes += bytes;
    else
      text.Pieces.push_back(TTextPiece{bytes, verbatim, at});
  };
  for (size_t i = 0; i < raw.size();) {
    if (raw[i] != '\\') {
      // Without a further backslash find returns npos, the largest size_t, and min turns that into
      // the end of the text.
      const size_t end = std::min(raw.find('\\', i), raw.size());
      const std::string run = raw.substr(i, end - i);
      add(run, false, column);
      column += Utf8Length(run);
      i = end;
      continue;
    }
    if (i + 1 == raw.size())
      PlaceError(fileName, line, column, std::string("a backslash ends the line: ") + EscapesHint);
    const char kind = raw[i + 1];
    if (kind == 'x') {
      // A missing digit counts as -1, like a wrong one, so \x4 at the end of a line is refused
      // without reading past it.
      const int high = i + 2 < raw.size() ? HexDigitValue(raw[i + 2]) : -1;
      const int low = i + 3 < raw.size() ? HexDigitValue(raw[i + 3]) : -1;
      if (high < 0 || low < 0)
        PlaceError(fileName, line, column,
                   "\\x needs two hexadecimal digits: \\x41 is the byte 0x41, say");
      if (high == 0 && low == 0)
        PlaceError(fileName, line, column,
                   "\\x00 is a zero byte, which would end the text: leave it out");
      // The byte value is high * 16 + low: \x41 gives 4 * 16 + 1 = 65.
      add(std::string(1, char(high * 16 + low)), true, column);
      column += 4;
      i += 4;
      continue;
    }
    // Pairs of an escape letter and the character it stands for: letters at even positions, their
    // characters at odd ones.
    const char* const escapes = "n\nr\rt\t\\\\";
    const char* found = strchr(escapes, kind);
    // strchr also finds the terminating zero, at the even position 8, so a zero must be refused by
    // itself. The parity test refuses a real tab after a backslash, which is found at position 5.
    if (kind == 0 || !found || (found - escapes) % 2 != 0)
      PlaceError(fileName, line, column,
                 "unknown escape \\" + CharacterAt(raw, i + 1) + ": " + EscapesHint);
    add(std::string(1, found[1]), false, column);
    column += 2;
    i += 2;
  }
  return text;
}

std::string LastMessageId() {
  return std::to_string(MessageCount - 1);
}

uint32_t ParseIdentifier(const std::string& digits, const std::string& fileName, size_t line) {
  // At most three digits reach stoul, so it can neither fail nor overflow. Leading zeros are
  // accepted: 007 is message 7. An empty ID, a sign or a space is refused.
  if (digits.empty() || digits.size() > 3 || digits.find_first_not_of("0123456789") != std::string::npos)
    PlaceError(fileName, line, 1,
               "expected ID=text with a decimal ID, got \"" + digits +
                   "\": write the message's number from 0 to " + LastMessageId() +
                   ", then = and the text");
  const uint32_t id = uint32_t(std::stoul(digits));
  if (id >= MessageCount)
    PlaceError(fileName, line, 1,
               "message ID " + digits + " is outside 0 to " + LastMessageId() +
                   ", the messages the loader has");
  return id;
}

}  // namespace

std::vector<TSourceText> ParseMessagesText(const std::string& content,
                                          const std::string& fileName) {
  std::vector<TSourceText> texts(MessageCount);
  // Lines count from 1, so 0 can mean that the message has not been given yet.
  std::vector<size_t> definedAt(MessageCount, 0);
  size_t start = 0;
  // The condition is tested after `start` has moved past the newline, so a newline at the end of
  // the file adds no further line, and an empty file gives only default entries.
  for (size_t line = 1; start < content.size(); ++line) {
    size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    std::string raw = content.substr(start, end - start);
    start = end + 1;
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();  // files saved with CRLF
    // This comes before comments are skipped, so a zero byte is refused in a comment line too.
    const size_t zero = raw.find('\0');
    if (zero != std::string::npos)
      PlaceError(fileName, line, Utf8Length(raw.substr(0, zero)) + 1,
                 "the line holds a zero byte: remove it (a text cannot hold one)");
    // A # starts a comment only as the very first character of the line; after a space it is
    // ordinary text and the line must parse as ID=text.
    if (raw.find_first_not_of(" \t") == std::string::npos || raw[0] == '#') continue;
    // The first = divides the line, and later ones belong to the text.
    const size_t equals = raw.find('=');
    if (equals == std::string::npos)
      PlaceError(fileName, line, 1, "expected ID=text: start a comment with #");
    const uint32_t id = ParseIdentifier(raw.substr(0, equals), fileName, line);
    if (definedAt[id])
      PlaceError(fileName, line, 1,
                 "message " + std::to_string(id) + " is already given on line " +
                     std::to_string(definedAt[id]) + ": give each message once");
    definedAt[id] = line;
    // The part before = has passed as ASCII digits, so its byte count is also its character count
    // and the text starts at column equals + 2. In 12=abc, equals is 2 and the text starts at
    // column 5. For 12= the entry has its line but no pieces, which keeps an empty text apart from
    // one not given.
    texts[id] = Unescape(raw.substr(equals + 1), equals + 2, fileName, line);
  }
  return texts;
}

std::string EncodeSourceText(const TSourceText& text, uint32_t codePage,
                             const std::string& fileName, const std::string& where,
                             TCompositionNote* composition) {
  std::string bytes;
  // The note is told of a text at most once, at its first composed piece, however many follow.
  bool composed = false;
  for (const TTextPiece& piece : text.Pieces) {
    if (piece.Verbatim) {
      bytes += piece.Bytes;
      continue;
    }
    // Each piece is converted on its own, so the index in the error counts from the piece's
    // column: a piece at column 3 with its fault at index 2 is reported at column 5.
    try {
      const TEncodedText encoded = EncodeComposed(piece.Bytes, codePage);
      bytes += encoded.Bytes;
      if (composition && !encoded.Composed.empty() && !composed)
        composition->Add(text.Line, piece.Column + encoded.ComposedAt, encoded.Composed);
      composed = composed || !encoded.Composed.empty();
    } catch (const EUnrepresentable& error) {
      throw EPackFailure(fileName + ":" + std::to_string(text.Line) + ":" +
                         std::to_string(piece.Column + error.Index) + ": " + error.what() + where);
    }
  }
  return bytes;
}

std::vector<std::string> EncodeMessages(const std::vector<TSourceText>& texts, uint32_t codePage,
                                        const std::string& fileName, const std::string& where,
                                        TCompositionNote* composition) {
  std::vector<std::string> result;
  // Messages that are not given are encoded too, as empty strings, so that the position in the
  // result stays the message number.
  for (const TSourceText& text : texts)
    result.push_back(EncodeSourceText(text, codePage, fileName, where, composition));
  return result;
}
