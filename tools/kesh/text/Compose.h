// Canonical composition of what authors write: a letter followed by its
// combining marks, as some editors save text (decomposed, NFD), becomes the
// one character Unicode has for them, before it goes into a code page.
// Raises the conversion's EUnrepresentable.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

// A text after composition, with where each of its characters came from.
struct TComposedText {
  std::u32string Characters;
  // Per character of Characters: the index of the source character it was
  // made from (its starter, for a composite).
  std::vector<size_t> SourceIndex;
  // Whether anything was composed (marks only put in canonical order do
  // not count); then the index in Characters of the first composite.
  bool Changed = false;
  size_t FirstChanged = 0;
};

// Every starter with the combining marks after it put into canonical order
// and joined as NFC joins them. Unlike NFC it decomposes nothing, so that a
// precomposed character or a CJK compatibility ideograph, which code pages
// 932, 949 and 950 hold beside its unified twin, stays as written.
TComposedText ComposeCanonically(const std::u32string& characters);

// The canonical combining class of a character (0 for a starter).
uint8_t CombiningClass(char32_t character);

// A text in a code page, and what composing it changed.
struct TEncodedText {
  std::string Bytes;
  // Empty when the text went in as written; else the first composition,
  // "U+006F 'o' U+0308 became U+00F6 'ö'", at character `ComposedAt` of
  // the source (from 0).
  std::string Composed;
  size_t ComposedAt = 0;
};

// `utf8` (valid UTF-8) in `codePage` by ToCodePage, composed where that
// changes it. A composite the code page lacks as one character is written
// as its starter joined with the marks the code page has, then the others
// (ệ in code page 1258: ê and the combining dot below), whichever table
// converts. A refusal names the character as composed, its Index counted
// in the characters of `utf8`.
TEncodedText EncodeComposed(const std::string& utf8, uint32_t codePage);

// Where a file's texts were composed: the first place, and in how many
// texts of the file.
struct TCompositionNote {
  size_t Line = 0;  // 0: nothing was composed
  size_t Column = 0;
  std::string What;  // as TEncodedText::Composed
  size_t Texts = 0;

  // Counts a text composed at `line` and `column`; the first one is kept.
  void Add(size_t line, size_t column, const std::string& what);
};
