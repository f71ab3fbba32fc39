// Fuzz target: LoadMessages over arbitrary bytes, its verdict, the damage
// it names and the table it leaves compared with what the messages data
// format says.
//
// The first byte is a control byte: bit 0 writes the header's
// MessagesTotalSize, its complement and the CRC-32 to fit the rest, bit 1
// also the identification and MessageCount 207, so the fuzzer reaches the
// split into texts. The rest is the block.

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "FuzzCheck.h"
#include "messages/Msgs.h"
#include "support/Crc32.h"

namespace {

// A text that no load can give (loaded texts end at their first zero byte),
// so a text still equal to it was not touched.
const Text& Untouched() {
  static const Text* text = new Text("\0untouched", 10);
  return *text;
}

void FixUp(std::vector<uint8_t>& block, uint8_t control) {
  if (block.size() < MessagesHeaderSize) return;
  if (control & 2) {
    memcpy(block.data(), MessagesDataId, MessagesDataIdSize);
    WriteLE32(block.data() + MessageCountOffset, MessageCount);
  }
  if (control & 3) {
    const uint32_t size = uint32_t(block.size());
    WriteLE32(block.data() + MessagesTotalSizeOffset, size);
    WriteLE32(block.data() + MessagesTotalSizeNotOffset, ~size);
    WriteLE32(block.data() + MessagesCrcOffset,
              ComputeCrc32(block.data() + MessagesHeaderSize, size - MessagesHeaderSize));
  }
}

// The checks of the whole block before any text changes, restated from
// the format in their order: the length, the identification with its 37
// zero bytes, both sizes, the count, the CRC of the texts and a zero last
// byte. False when all pass; else true with the first that fails.
bool HeaderDamage(const std::vector<uint8_t>& block, MessagesDamage& damage) {
  const uint32_t size = uint32_t(block.size());
  const uint8_t* const header = block.data();
  if (size <= MessagesHeaderSize)
    damage = MessagesDamage::TooShort;
  else if (memcmp(header, MessagesDataId, MessagesDataIdSize) != 0)
    damage = MessagesDamage::WrongIdentification;
  else if (ReadLE32(header + MessagesTotalSizeNotOffset) !=
           ~ReadLE32(header + MessagesTotalSizeOffset))
    damage = MessagesDamage::SizesDisagree;
  else if (ReadLE32(header + MessagesTotalSizeOffset) != size)
    damage = MessagesDamage::WrongTotalSize;
  else if (ReadLE32(header + MessageCountOffset) != MessageCount)
    damage = MessagesDamage::WrongCount;
  else if (ComputeCrc32(header + MessagesHeaderSize, size - MessagesHeaderSize) !=
           ReadLE32(header + MessagesCrcOffset))
    damage = MessagesDamage::WrongCrc;
  else if (block[size - 1] != 0)
    damage = MessagesDamage::LastByteNotZero;
  else
    return false;
  return true;
}

bool TableIs(uint32_t id, const uint8_t* bytes, size_t length) {
  const Text& text = MessageTable[id];
  return text.Length() == length && memcmp(text.Data(), bytes, length) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::vector<uint8_t> block(data + 1, data + size);
  FixUp(block, data[0]);

  // The table holds the untouched text in every slot between runs; a slot
  // is set again only where a run changed it, as allocating 207 texts per
  // run would cost more than the loading.
  static bool primed = false;
  if (!primed) {
    for (Text& text : MessageTable) text = Untouched();
    primed = true;
  }
  bool loaded = false;
  TMessagesDamage damage;
  try {
    LoadMessages(block.data(), uint32_t(block.size()), &damage);
    loaded = true;
  } catch (const Exception& error) {
    FuzzCheck(strcmp(error.Message().CStr(), SetupCorruptText) == 0,
              "a refusal says the setup is corrupt");
    FuzzCheck(!MessagesDamageText(damage).Empty(), "every damage has its text");
  }
  const MessagesDamage named = damage.Kind;
  const uint32_t namedFirst = damage.First;

  MessagesDamage expected;
  if (HeaderDamage(block, expected)) {
    FuzzCheck(!loaded, "a block failing a header check is refused");
    FuzzCheck(named == expected, "the first failing check is the damage named");
    if (expected == MessagesDamage::TooShort)
      FuzzCheck(namedFirst == block.size(), "a short block names its length");
    for (const Text& text : MessageTable)
      FuzzCheck(text == Untouched(), "a refused block changes no text");
  } else {
    // The texts follow the header, each up to its zero byte, in identifier
    // order; what lies after the last one is ignored. A block with too few
    // keeps the texts it has and refuses the rest.
    size_t cursor = MessagesHeaderSize;
    uint32_t id = 0;
    for (; id < MessageCount && cursor < block.size(); ++id) {
      const uint8_t* start = block.data() + cursor;
      const size_t length = strlen(reinterpret_cast<const char*>(start));
      FuzzCheck(TableIs(id, start, length), "a text is the bytes up to its zero");
      cursor += length + 1;
    }
    FuzzCheck(loaded == (id == MessageCount), "a block is accepted when it holds every text");
    if (!loaded)
      FuzzCheck(named == MessagesDamage::TooFewTexts && namedFirst == id,
                "a block with too few texts names how many it holds");
    for (; id < MessageCount; ++id)
      FuzzCheck(MessageTable[id] == Untouched(), "texts past a missing one stay");
  }
  if (loaded) {
    ClearMessages();
    for (const Text& text : MessageTable)
      FuzzCheck(text.Empty(), "ClearMessages empties every text");
  }
  for (Text& text : MessageTable)
    if (text != Untouched()) text = Untouched();
  return 0;
}
