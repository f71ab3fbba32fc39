// The likely mistakes of a setup author that still make a working
// installer: found in a parsed description, each with the file and line to
// look at. Owns the warnings it returns; raises nothing of its own.
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

#include "tools/kesh/pack/Description.h"

struct TPackWarning {
  std::string File;
  size_t Line = 0;  // 0: the whole file
  std::string Text;
  size_t Column = 0;  // 0: the whole line
};

// "FILE:LINE:COLUMN: warning: TEXT", without the column or the line where
// the warning has none.
std::string FormatWarning(const TPackWarning& warning);

// The longest text, in stored bytes, that a message box still shows whole.
constexpr size_t LongestBoxText = 1024;

// In the order of the description: composed text in PromptName; per
// language its name, LanguageId and CodePage, composed text in its name and
// its messages file, then its texts by identifier; then duplicate names.
std::vector<TPackWarning> FindLikelyMistakes(const TSetupDescription& setup);

// The warning for an output whose folder others may write to: one of them
// could put a file of theirs in its place while it is written (kesh then
// fails rather than report that file as its output). Pack and extract
// give it for the file they write.
TPackWarning OpenFolderWarning(const std::string& out);
