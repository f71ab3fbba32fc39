// Shared by the kesh tests: the text of the error an action raises, and
// the damage LoadMessages names in a messages data block.
#pragma once

#include <stdint.h>

#include <exception>
#include <functional>
#include <string>

#include "messages/Msgs.h"

inline std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "(no error)";
}

// Empty when the block loads (the table is cleared again either way).
inline std::string MessagesDamageOf(const uint8_t* data, uint32_t length) {
  std::string named;
  TMessagesDamage damage;
  try {
    LoadMessages(data, length, &damage);
  } catch (const Exception&) {
    const Text text = MessagesDamageText(damage);
    named.assign(text.Data(), text.Length());
  }
  ClearMessages();
  return named;
}
