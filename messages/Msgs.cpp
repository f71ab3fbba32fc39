// The message table and the messages data block: the block is checked as a
// whole before any text changes, then split into its 207 texts. Owns
// MessageTable. Raises Exception(SetupCorruptText) for a damaged block.

#include "messages/Msgs.h"

#include <string.h>

#include "support/Crc32.h"

Text MessageTable[MessageCount];

const char SetupCorruptText[] =
    "The setup files are corrupted. Please obtain a new copy of the program.";

const char UnusableFolderText[] =
    "This installer's folder name cannot be used by this program. Please move the file to a "
    "folder whose name uses only characters of the system's language.";

namespace {

constexpr uint32_t MessagesHeaderSize = 80;
constexpr uint32_t MessagesDataIdSize = 64;
// The 27 characters, then 37 zero bytes: all 64 are compared.
const uint8_t MessagesDataId[MessagesDataIdSize] = "Kesh Setup Messages (5.1.0)";

[[noreturn]] void RaiseMessagesCorrupt() { throw Exception(Text(SetupCorruptText)); }

// ComputeCrc32 takes an int32 length; a block may in principle be longer.
uint32_t CrcOfLongBuffer(const uint8_t* bytes, uint32_t length) {
  uint32_t crc = 0xFFFFFFFFu;
  while (length > 0) {
    const uint32_t piece = length > 0x40000000u ? 0x40000000u : length;
    crc = ContinueCrc32(crc, bytes, int32_t(piece));
    bytes += piece;
    length -= piece;
  }
  return ~crc;
}

// Every check of the block; nothing of the table is touched here.
void CheckMessagesBlock(const uint8_t* data, uint32_t length) {
  if (length <= MessagesHeaderSize) RaiseMessagesCorrupt();
  if (memcmp(data, MessagesDataId, MessagesDataIdSize) != 0) RaiseMessagesCorrupt();
  const int32_t count = int32_t(ReadLE32(data + 64));
  const uint32_t totalSize = ReadLE32(data + 68);
  const uint32_t totalSizeNot = ReadLE32(data + 72);
  const uint32_t crc = ReadLE32(data + 76);
  if (totalSize != ~totalSizeNot) RaiseMessagesCorrupt();
  if (length != totalSize) RaiseMessagesCorrupt();
  if (count != int32_t(MessageCount)) RaiseMessagesCorrupt();
  if (CrcOfLongBuffer(data + MessagesHeaderSize, totalSize - MessagesHeaderSize) != crc)
    RaiseMessagesCorrupt();
  if (data[totalSize - 1] != 0) RaiseMessagesCorrupt();
}

}  // namespace

void LoadMessages(const uint8_t* data, uint32_t length) {
  CheckMessagesBlock(data, length);
  // The last byte is zero, so every search below ends inside the block.
  uint32_t cursor = MessagesHeaderSize;
  for (uint32_t id = 0; id < MessageCount; ++id) {
    if (cursor >= length) RaiseMessagesCorrupt();
    const uint8_t* start = data + cursor;
    const uint8_t* terminator = static_cast<const uint8_t*>(memchr(start, 0, length - cursor));
    const uint32_t textLength = uint32_t(terminator - start);
    MessageTable[id] = Text(reinterpret_cast<const char*>(start), textLength);
    cursor += textLength + 1;
  }
}

void ClearMessages() {
  for (Text& text : MessageTable) text = Text();
}

Text FormatMessageId(MessageId id, const Text* args, uint32_t argCount) {
  return ExpandPlaceholders(MessageTable[id].CStr(), args, argCount);
}

Text FormatMessageId1(MessageId id, const Text& arg) { return FormatMessageId(id, &arg, 1); }
