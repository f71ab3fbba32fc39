// The messages text file (UTF-8 `ID=text` lines with escapes) and its
// texts put into a language's code page; messages/MsgsWriter makes the
// block the loader reads from them. Raises EPackFailure naming file,
// line and, for a character, column.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "messages/MsgIDs.h"
#include "messages/MsgsWriter.h"
#include "tools/kesh/pack/PackFailure.h"
#include "tools/kesh/text/Compose.h"

// A run of one text as written: characters, or the bytes of \xHH escapes,
// which go into the stored text as they stand, past any conversion.
struct TTextPiece {
  std::string Bytes;      // UTF-8, or with Verbatim the escaped bytes
  bool Verbatim = false;
  size_t Column = 0;      // of its first character in the line, from 1
};

// One message as the file gives it.
struct TSourceText {
  size_t Line = 0;        // 0: the file does not give it (an empty text)
  std::vector<TTextPiece> Pieces;
};

// The 207 messages of a messages text file, already read as UTF-8 (see
// DecodeFile). `fileName` only names the file in errors.
std::vector<TSourceText> ParseMessagesText(const std::string& content,
                                          const std::string& fileName);

// The text's bytes in `codePage` (0: ASCII only), decomposed characters
// composed (EncodeComposed), which `composition` is told of. A character the
// code page lacks raises "FILE:LINE:COLUMN: U+XXXX 'c' has no place in code
// page N" and `where` (say, the language).
std::string EncodeSourceText(const TSourceText& text, uint32_t codePage,
                             const std::string& fileName, const std::string& where,
                             TCompositionNote* composition = nullptr);

// Every text of the file encoded so.
std::vector<std::string> EncodeMessages(const std::vector<TSourceText>& texts, uint32_t codePage,
                                        const std::string& fileName, const std::string& where,
                                        TCompositionNote* composition = nullptr);
