// The writer of the messages data block against LoadMessages: the texts
// written are the texts loaded, and what the block cannot hold is refused.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "messages/Msgs.h"
#include "messages/MsgsWriter.h"

namespace {

std::string TextOf(const Text& text) { return std::string(text.Data(), text.Length()); }

TEST(MessagesWriter, WrittenTextsLoadAsTheSame) {
  // Texts of every length from empty on, with bytes above 0x7F, a percent
  // sign and line breaks, each different from the next.
  std::vector<std::string> texts;
  for (uint32_t id = 0; id < MessageCount; ++id) {
    std::string text(id % 5, char('a' + id % 26));
    if (id % 3 == 0) text += "\xE4\xFF%1\r\n";
    texts.push_back(text + std::to_string(id));
  }
  texts[7].clear();
  const std::vector<uint8_t> block = BuildMessagesData(texts);
  TMessagesDamage damage;
  damage.Kind = MessagesDamage::TooFewTexts;
  LoadMessages(block.data(), uint32_t(block.size()), &damage);
  for (uint32_t id = 0; id < MessageCount; ++id)
    EXPECT_EQ(TextOf(MessageTable[id]), texts[id]) << "message " << id;
  EXPECT_EQ(damage.Kind, MessagesDamage::TooFewTexts) << "a damage was named";
  ClearMessages();
}

TEST(MessagesWriter, RefusesATextWithAZeroByte) {
  std::vector<std::string> texts(MessageCount, "t");
  texts[100] = std::string("a\0b", 3);
  try {
    BuildMessagesData(texts);
    ADD_FAILURE() << "a zero byte was written into a text";
  } catch (const Exception& error) {
    EXPECT_EQ(TextOf(error.Message()), "a message text cannot hold a zero byte");
  }
}

}  // namespace
