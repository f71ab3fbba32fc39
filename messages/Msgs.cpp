// The message table and the messages data block: the block is checked as a
// whole before any text changes, then split into its 207 texts; each damage
// is named where it is found, and its text kept beside the checks. Owns
// MessageTable. Raises Exception(SetupCorruptText) for a damaged block.

#include "messages/Msgs.h"

#include <string.h>

#include "support/Crc32.h"

// LoadMessages passes a block through FindMessagesBlockDamage, then copies its texts in order into
// this table, and the formatting functions read them back by identifier. The table is the state
// they share, so a block has to be loaded first: before that, and after ClearMessages, a formatted
// message comes out empty. A failed check travels as a kind with up to two numbers, which
// MessagesDamageText can later put into words.
Text MessageTable[MessageCount];

const char SetupCorruptText[] =
    "The setup files are corrupted. Please obtain a new copy of the program.";

const uint8_t MessagesDataId[MessagesDataIdSize] = "Kesh Setup Messages (5.1.0)";

const char UnusableFolderText[] =
    "This installer's folder name cannot be used by this program. Please move the file to a "
    "folder whose name uses only characters of the system's language.";

namespace {

// The damage is named for a caller that asks, and raised as the one
// corrupted text.
[[noreturn]] void RaiseDamaged(TMessagesDamage* damage, const TMessagesDamage& found) {
  // Stored before the throw, so the caller can read it once it has caught the exception.
  if (damage) *damage = found;
  throw Exception(Text(SetupCorruptText));
}

// The constant true lets a check record its damage and leave in one return statement.
bool Damaged(TMessagesDamage& damage, MessagesDamage kind, uint32_t first = 0, uint32_t second = 0) {
  damage = TMessagesDamage{kind, first, second};
  return true;
}

}  // namespace

// The order matters: the length test covers the fixed header reads, and the size tests must pass
// before the CRC is computed over totalSize - 80 bytes.
bool FindMessagesBlockDamage(const uint8_t* data, uint32_t length, TMessagesDamage& damage) {
  if (length <= MessagesHeaderSize) return Damaged(damage, MessagesDamage::TooShort, length);
  for (uint32_t i = 0; i < MessagesDataIdSize; ++i)
    if (data[i] != MessagesDataId[i]) return Damaged(damage, MessagesDamage::WrongIdentification, i);
  // Signed so that a field of 0xFFFFFFFF is reported as -1.
  const int32_t count = int32_t(ReadLE32(data + MessageCountOffset));
  const uint32_t totalSize = ReadLE32(data + MessagesTotalSizeOffset);
  const uint32_t totalSizeNot = ReadLE32(data + MessagesTotalSizeNotOffset);
  const uint32_t crc = ReadLE32(data + MessagesCrcOffset);
  if (totalSize != ~totalSizeNot) return Damaged(damage, MessagesDamage::SizesDisagree);
  // From here on totalSize equals length and so exceeds 80; the subtraction below cannot wrap and
  // the CRC stays inside the block.
  if (length != totalSize)
    return Damaged(damage, MessagesDamage::WrongTotalSize, totalSize, length);
  if (count != int32_t(MessageCount))
    return Damaged(damage, MessagesDamage::WrongCount, uint32_t(count));
  if (ComputeCrc32(data + MessagesHeaderSize, totalSize - MessagesHeaderSize) != crc)
    return Damaged(damage, MessagesDamage::WrongCrc);
  if (data[totalSize - 1] != 0) return Damaged(damage, MessagesDamage::LastByteNotZero);
  return false;
}

void LoadMessages(const uint8_t* data, uint32_t length, TMessagesDamage* damage) {
  TMessagesDamage found;
  if (FindMessagesBlockDamage(data, length, found)) RaiseDamaged(damage, found);
  // The last byte is zero, so every search below ends inside the block.
  uint32_t cursor = MessagesHeaderSize;
  // Texts beyond the 207th are left unread and raise nothing.
  for (uint32_t id = 0; id < MessageCount; ++id) {
    // An 81-byte block whose one text byte is zero gives text 0 as empty and moves the cursor to
    // 81, so id 1 raises with First = 1.
    if (cursor >= length) RaiseDamaged(damage, TMessagesDamage{MessagesDamage::TooFewTexts, id, 0});
    const uint8_t* start = data + cursor;
    const uint8_t* terminator = static_cast<const uint8_t*>(memchr(start, 0, length - cursor));
    const uint32_t textLength = uint32_t(terminator - start);
    MessageTable[id] = Text(reinterpret_cast<const char*>(start), textLength);
    // The extra one steps over the zero byte; two zero bytes in a row therefore make an empty
    // text.
    cursor += textLength + 1;
  }
}

Text MessagesDamageText(const TMessagesDamage& damage) {
  const Text first = Text::FromUnsigned(damage.First);
  switch (damage.Kind) {
    case MessagesDamage::TooShort:
      return Text("the block is ") + first + Text(" bytes long, not more than 80");
    case MessagesDamage::WrongIdentification:
      return Text("identification byte ") + first + Text(" is wrong");
    case MessagesDamage::SizesDisagree:
      return "MessagesTotalSizeNot is not the complement of MessagesTotalSize";
    case MessagesDamage::WrongTotalSize:
      return Text("MessagesTotalSize is ") + first + Text(" but the block is ") +
             Text::FromUnsigned(damage.Second) + Text(" bytes long");
    case MessagesDamage::WrongCount:
      // The 207 here and below and the 80 above are spelled out, so they must follow MessageCount
      // and MessagesHeaderSize.
      return Text("MessageCount is ") + Text::FromSigned(int32_t(damage.First)) +
             Text(", not 207");
    case MessagesDamage::WrongCrc:
      return "MessagesCrc does not match the texts";
    case MessagesDamage::LastByteNotZero:
      return "the block's last byte is not zero";
    case MessagesDamage::TooFewTexts:
      // Worded after the switch, so that every path returns a text.
      break;
  }
  return Text("the block holds only ") + first + Text(" texts, not 207");
}

void ClearMessages() {
  // Move assignment frees each old buffer.
  for (Text& text : MessageTable) text = Text();
}

// `id` must be below MessageCount; args[0] replaces %1.
Text FormatMessageId(MessageId id, const Text* args, uint32_t argCount) {
  return ExpandPlaceholders(MessageTable[id].CStr(), args, argCount);
}

// The single argument serves as an array of one, so a %2 in the text stays as written.
Text FormatMessageId1(MessageId id, const Text& arg) { return FormatMessageId(id, &arg, 1); }
