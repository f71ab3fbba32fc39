// Fuzz target: an installer description as kesh pack reads it
// (ParseDescription), with the messages files it names. Every refusal names
// its place, FILE:LINE:COLUMN in the description or in a messages file;
// what is accepted has every language's texts without a zero byte, and its
// MessagesData loads in the loader's own reader (LoadMessages) as exactly
// those texts.
//
// The input: a control byte, then the description up to the first zero
// byte, then the content every messages file has. Bit 0 of the control
// byte puts a [Setup] and a [Language] section before the description, in
// the code page that bits 1 to 4 pick, so that the fuzzer reaches the
// messages; a file whose name starts with "missing" cannot be read, and
// the description's own name reads the description.

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <stdexcept>
#include <string>

#include "AuthorFiles.h"
#include "FuzzCheck.h"
#include "messages/Msgs.h"
#include "tools/kesh/pack/Description.h"

namespace {

const char DescriptionName[] = "setup.ini";

void CheckLanguage(const TLanguageDescription& language) {
  if (language.Texts.empty()) return;  // MessagesRaw: bytes, not texts
  FuzzCheck(language.Texts.size() == MessageCount, "207 texts");
  for (const std::string& text : language.Texts)
    FuzzCheck(text.find('\0') == std::string::npos, "no text holds a zero byte");
  try {
    LoadMessages(language.MessagesData.data(), uint32_t(language.MessagesData.size()), nullptr);
  } catch (const Exception&) {
    FuzzCheck(false, "the loader loads the messages data kesh writes");
  }
  for (size_t id = 0; id < MessageCount; ++id)
    FuzzCheck(std::string(MessageTable[id].Data(), MessageTable[id].Length()) == language.Texts[id],
              "the loader reads each text as kesh stored it");
  ClearMessages();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 8192) return 0;
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const size_t zero = rest.find('\0');
  std::string description = rest.substr(0, zero);
  const std::string messages = zero == std::string::npos ? "" : rest.substr(zero + 1);
  if (data[0] & 1)
    description = "[Setup]\nPromptName=Fuzz\n[Language]\nName=F\nLanguageId=0x0409\nCodePage=" +
                  std::to_string(PickCodePage(uint8_t(data[0] >> 1))) + "\nMessages=m.txt\n" +
                  description;
  std::map<std::string, std::string> files{{DescriptionName, description}};
  try {
    const TSetupDescription setup =
        ParseDescription(description, DescriptionName, [&](const std::string& name) {
          if (name.compare(0, 7, "missing") == 0)
            throw std::runtime_error(name + ": cannot open: No such file or directory");
          if (name == DescriptionName) return description;
          files.emplace(name, messages);
          return messages;
        });
    for (const TLanguageDescription& language : setup.Languages) CheckLanguage(language);
  } catch (const std::runtime_error& error) {
    FuzzCheck(NamesItsPlace(error.what(), files), "a refusal names FILE:LINE:COLUMN");
  }
  return 0;
}
