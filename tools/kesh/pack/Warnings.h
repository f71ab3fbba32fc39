// The likely mistakes of a setup author that still make a working
// installer: found in a parsed description, each with the file and line to
// look at. Owns the warnings it returns; raises nothing of its own.
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

#include "tools/kesh/pack/Description.h"

struct PackWarning {
  std::string File;
  size_t Line = 0;  // 0: the whole file
  std::string Text;
};

// "FILE:LINE: warning: TEXT" (or "FILE: warning: TEXT" without a line).
std::string FormatWarning(const PackWarning& warning);

// The longest text, in stored bytes, that a message box still shows whole.
constexpr size_t LongestBoxText = 1024;

// In the order of the description: per language its name, LanguageId and
// CodePage, then its texts by identifier; then duplicate names.
std::vector<PackWarning> FindLikelyMistakes(const SetupDescription& setup);
