// Fuzz target: a messages text file as kesh pack reads it, parsed
// (ParseMessagesText) and put into a code page (EncodeMessages), composing
// decomposed characters. Every refusal names its place, FILE:LINE:COLUMN;
// what is accepted is 207 texts with no zero byte, each given by the line
// the parse says.
//
// The first byte picks the code page (AuthorFiles.h); the rest is the file,
// read as UTF-8 first (DecodeFile), as kesh does.

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <stdexcept>
#include <string>

#include "AuthorFiles.h"
#include "FuzzCheck.h"
#include "tools/kesh/pack/MessagesFile.h"
#include "tools/kesh/text/CodePages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 8192) return 0;
  const uint32_t codePage = PickCodePage(data[0]);
  const std::string file(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::map<std::string, std::string> files{{"m.txt", file}};
  try {
    const std::string content = DecodeFile(file, "utf-8");
    const std::vector<TSourceText> texts = ParseMessagesText(content, "m.txt");
    FuzzCheck(texts.size() == MessageCount, "207 texts");
    TCompositionNote composition;
    const std::vector<std::string> encoded =
        EncodeMessages(texts, codePage, "m.txt", "", &composition);
    FuzzCheck(encoded.size() == MessageCount, "207 texts encoded");
    for (size_t id = 0; id < encoded.size(); ++id) {
      FuzzCheck(encoded[id].find('\0') == std::string::npos, "no text holds a zero byte");
      FuzzCheck(texts[id].Line <= LineCount(file), "a text's line is one of the file's");
      FuzzCheck(texts[id].Line != 0 || encoded[id].empty(), "a text not given is empty");
    }
    FuzzCheck((composition.Texts == 0) == (composition.Line == 0), "a composition has its line");
    FuzzCheck(composition.Line <= LineCount(file) && (composition.Line == 0 || composition.Column >= 1),
              "a composition has its place");
  } catch (const EInvalidUtf8& error) {
    FuzzCheck(error.Offset < file.size(), "the bad byte is in the file");
  } catch (const EUtf16File& error) {
    FuzzCheck(file.size() >= 2 && (file[0] == 0 || file[1] == 0 || (file[0] & 0xFE) == 0xFE),
              "only a file that begins as UTF-16 is refused as UTF-16");
    FuzzCheck(error.Line >= 1 && error.Line <= LineCount(file) && error.Column >= 1,
              "a UTF-16 refusal names its place");
  } catch (const std::runtime_error& error) {
    FuzzCheck(NamesItsPlace(error.what(), files), "a refusal names FILE:LINE:COLUMN");
  }
  return 0;
}
