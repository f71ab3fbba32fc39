// Which language entry a box of the loader comes from: its text held
// against every entry's messages, each a template whose %1 to %9 stand for
// any text. Portable; raises nothing.
#pragma once

#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

#include "tools/kesh/inspect/Inspect.h"

// True when `text` is `message` with each %1 to %9 replaced by some text.
bool MatchesMessage(const std::string& text, const std::string& message);

// The code page of the entries one of whose messages the box's text (its
// bytes, as the system's code page gives them) matches; none when no entry
// matches or the matching entries differ in their code pages.
std::optional<uint32_t> CodePageOfBox(const std::string& text,
                                      const std::vector<TLanguageReport>& languages);
