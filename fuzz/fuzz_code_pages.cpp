// Fuzz target: kesh's conversions of authors' texts. The UTF-8 check and
// decoding agree on the first bad byte; valid UTF-8 decodes and encodes
// back to itself; composition keeps its promises (no longer, idempotent,
// each character traced to its source); a text a code page takes comes
// back as the same bytes through the way back, and a refused character is
// named at its index; bytes read in a code page are valid UTF-8.
//
// The first byte picks the code page (AuthorFiles.h); the rest is the text.

#include <stddef.h>
#include <stdint.h>

#include <stdexcept>
#include <string>

#include "AuthorFiles.h"
#include "FuzzCheck.h"
#include "tools/kesh/text/CodePages.h"
#include "tools/kesh/text/Compose.h"

namespace {

void CheckUtf8Agrees(const std::string& text, long& faultAt) {
  faultAt = -1;
  try {
    CheckUtf8(text);
  } catch (const EInvalidUtf8& error) {
    faultAt = long(error.Offset);
    FuzzCheck(error.Offset < text.size(), "the bad byte is in the text");
  }
  try {
    const std::u32string characters = DecodeUtf8(text);
    FuzzCheck(faultAt == -1, "decoding accepts what the check accepts");
    FuzzCheck(EncodeUtf8(characters) == text, "UTF-8 decodes and encodes back to itself");
    FuzzCheck(Utf8Length(text) == characters.size(), "the length counts the characters");
  } catch (const EInvalidUtf8& error) {
    FuzzCheck(long(error.Offset) == faultAt, "decoding fails at the byte the check names");
  }
}

void CheckComposition(const std::u32string& characters) {
  const TComposedText composed = ComposeCanonically(characters);
  FuzzCheck(composed.Characters.size() <= characters.size(), "composition never lengthens");
  FuzzCheck(composed.SourceIndex.size() == composed.Characters.size(), "a source per character");
  for (size_t index : composed.SourceIndex)
    FuzzCheck(index < characters.size(), "each source is a character of the text");
  FuzzCheck(composed.Changed == (composed.Characters.size() < characters.size()),
            "a change is a composition");
  FuzzCheck(!composed.Changed || composed.FirstChanged < composed.Characters.size(),
            "the first composite is in the text");
  FuzzCheck(!ComposeCanonically(composed.Characters).Changed, "composing twice changes nothing");
}

// The bytes of a text the code page took come back as themselves.
void CheckWayBack(const std::string& bytes, uint32_t codePage) {
  if (codePage == 65001) return;
  const std::string back = FromCodePage(bytes, codePage, "?");
  CheckUtf8(back);
  FuzzCheck(ToCodePage(back, codePage) == bytes, "the stored bytes come back as themselves");
}

void CheckConversion(const std::string& text, const std::u32string& characters, uint32_t codePage) {
  try {
    CheckWayBack(ToCodePage(text, codePage), codePage);
  } catch (const EUnrepresentable& error) {
    FuzzCheck(error.Index < characters.size() && characters[error.Index] == error.CodePoint,
              "a refusal names the character at its index");
  }
  try {
    const TEncodedText encoded = EncodeComposed(text, codePage);
    CheckWayBack(encoded.Bytes, codePage);
    FuzzCheck(encoded.Composed.empty() || encoded.ComposedAt < characters.size(),
              "a composition is at a character of the text");
  } catch (const EUnrepresentable& error) {
    FuzzCheck(error.Index < characters.size(), "a refusal is at a character of the text");
  }
}

void CheckReading(const std::string& bytes, uint32_t codePage) {
  if (codePage == 0 || codePage == 65001) return;
  try {
    CheckUtf8(FromCodePage(bytes, codePage, "?"));
  } catch (const EInvalidUtf8&) {
    FuzzCheck(false, "bytes read in a code page are UTF-8");
  }
  try {
    CheckUtf8(DecodeFile(bytes, "cp" + std::to_string(codePage)));
  } catch (const EUndefinedByte& error) {
    FuzzCheck(error.Offset < bytes.size(), "the undefined byte is in the file");
  } catch (const EInvalidUtf8&) {
    FuzzCheck(false, "a file read in a code page is UTF-8");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 1024) return 0;
  const uint32_t codePage = PickCodePage(data[0]);
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  long faultAt;
  CheckUtf8Agrees(text, faultAt);
  CheckReading(text, codePage);
  if (faultAt != -1) return 0;
  const std::u32string characters = DecodeUtf8(text);
  CheckComposition(characters);
  CheckConversion(text, characters, codePage);
  return 0;
}
