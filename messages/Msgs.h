// The message table: 207 texts in the active language, loaded from a
// language's messages data block, and their formatting with %1..%9.
// Owns MessageTable. LoadMessages raises the messages-corrupt error.
#pragma once

#include "messages/MsgIDs.h"
#include "support/Base.h"

extern Text MessageTable[MessageCount];

// The built-in English text of damaged installer data, used while no
// language is loaded and for damaged messages data.
extern const char SetupCorruptText[];
// The built-in English text for an installer whose path the system's ANSI
// code page cannot spell, with no short form to stand in for it.
extern const char UnusableFolderText[];

// Checks the block completely before it changes any text, then replaces
// the texts in identifier order. Raises Exception(SetupCorruptText).
void LoadMessages(const uint8_t* data, uint32_t length);
void ClearMessages();

// The active language's text `id` with ExpandPlaceholders applied.
Text FormatMessageId(MessageId id, const Text* args, uint32_t argCount);
Text FormatMessageId1(MessageId id, const Text& arg);
