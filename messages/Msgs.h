// The message table: 207 texts in the active language, loaded from a
// language's messages data block whose every damage it names, and their
// formatting with %1..%9. Owns MessageTable. LoadMessages raises the
// loader's corrupted error.
#pragma once

#include "messages/MsgIDs.h"
#include "support/Base.h"

extern Text MessageTable[MessageCount];

// The messages data block, shared with messages/MsgsWriter: an 80-byte
// header (the 64-byte identification, then MessageCount, MessagesTotalSize,
// its complement and the CRC-32 of everything after the header, each a
// little-endian 32-bit field), then the texts, each ended by a zero byte.
constexpr uint32_t MessagesHeaderSize = 80;
constexpr uint32_t MessagesDataIdSize = 64;
constexpr uint32_t MessageCountOffset = 64;
constexpr uint32_t MessagesTotalSizeOffset = 68;
constexpr uint32_t MessagesTotalSizeNotOffset = 72;
constexpr uint32_t MessagesCrcOffset = 76;
// The 27 characters, then 37 zero bytes: all 64 are compared.
extern const uint8_t MessagesDataId[MessagesDataIdSize];

// The built-in English text of damaged installer data, used while no
// language is loaded and for damaged messages data.
extern const char SetupCorruptText[];
// The built-in English text for an installer whose path the system's ANSI
// code page cannot spell, with no short form to stand in for it.
extern const char UnusableFolderText[];

// The kinds of damage of a messages data block, in the order they are
// checked; MessagesDamageText says each in words.
enum class MessagesDamage : uint8_t {
  TooShort,             // First: the block's length, 80 or less
  WrongIdentification,  // First: the first of the 64 bytes that differs
  SizesDisagree,        // MessagesTotalSizeNot is not the complement of MessagesTotalSize
  WrongTotalSize,       // First: MessagesTotalSize, Second: the block's length
  WrongCount,           // First: MessageCount
  WrongCrc,             // MessagesCrc does not match the texts
  LastByteNotZero,
  TooFewTexts,          // First: the texts the block holds
};

// A damage as LoadMessages found it.
struct TMessagesDamage {
  MessagesDamage Kind = MessagesDamage::TooShort;
  uint32_t First = 0;  // as the kind says; 0 where it says nothing
  uint32_t Second = 0;
};

// The damage in words, as kesh reports it: "MessageCount is 206, not 207".
Text MessagesDamageText(const TMessagesDamage& damage);

// The block's checks before its texts are split, in LoadMessages' order:
// the length, the identification, the sizes, MessageCount, the CRC and the
// last byte. True with the first damage in `damage`; changes no text.
bool FindMessagesBlockDamage(const uint8_t* data, uint32_t length, TMessagesDamage& damage);

// Checks the block completely before it changes any text, then replaces
// the texts in identifier order; a block with too few texts keeps the ones
// before the missing one. Raises Exception(SetupCorruptText), the one text
// the loader shows for any damage, after storing what was wrong in
// `damage` when one is given.
void LoadMessages(const uint8_t* data, uint32_t length, TMessagesDamage* damage = nullptr);
void ClearMessages();

// The active language's text `id` with ExpandPlaceholders applied.
Text FormatMessageId(MessageId id, const Text* args, uint32_t argCount);
Text FormatMessageId1(MessageId id, const Text& arg);
