// The messages the loader shows: for each its identifier, its name, whether
// it is formatted, the placeholders it fills and when it appears. The one
// table kesh's warnings and the documented message table come from.
// Owns the constant table; raises nothing.
#pragma once

#include <stdint.h>

#include "messages/MsgIDs.h"

struct TLoaderMessage {
  MessageId Id;
  const char* Name;       // the identifier's name in messages/MsgIDs.h
  bool Formatted;         // %1..%9 are filled; otherwise shown exactly as written
  uint8_t Placeholders;   // %1 to %N get a value (0 for a plain text)
  const char* Use;        // where the text goes
  const char* When;       // when the loader shows it
  const char* Fills;      // what each placeholder gets ("" for none)
};

// In identifier order.
constexpr uint32_t LoaderMessageCount = 11;
extern const TLoaderMessage LoaderMessages[LoaderMessageCount];

// The entry of `id`, or null for a message the loader never shows.
const TLoaderMessage* FindLoaderMessage(uint32_t id);
