// The installer description: a small INI-like text (UTF-8, or UTF-16 with a
// byte-order mark) naming the prompt, the header options and the language
// entries with their messages, every
// text put into its language's code page. Owns the parsed values and where
// each came from. Raises EPackFailure naming the file, the line and the
// column.
#pragma once

#include <stdint.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/kesh/files/OutputGuard.h"
#include "tools/kesh/pack/PackFailure.h"
#include "tools/kesh/text/Compose.h"

struct TLanguageDescription {
  std::string Name;  // LanguageName, in the entry's code page
  uint32_t LanguageId = 0;
  uint32_t CodePage = 0;
  std::vector<uint8_t> MessagesData;  // the entry's MessagesData, verbatim
  // The 207 texts as stored, in the entry's code page; empty for
  // MessagesRaw, whose data is not texts.
  std::vector<std::string> Texts;
  // Where things come from, for the warnings: lines of the description (0:
  // the key is not given), the messages file as named, and each text's line
  // in it (0: not given).
  size_t SectionLine = 0;
  size_t NameLine = 0;
  size_t LanguageIdLine = 0;
  size_t CodePageLine = 0;
  size_t MessagesLine = 0;
  std::string MessagesFile;
  std::vector<size_t> TextLines;
  // Decomposed characters composed, in the name and in the messages file.
  TCompositionNote NameComposition;
  TCompositionNote MessagesComposition;
};

struct TSetupDescription {
  std::string FileName;    // the description as named
  std::string PromptName;  // in the languages' code pages, which agree on its bytes
  size_t PromptNameLine = 0;
  TCompositionNote PromptNameComposition;
  bool NoStartupPrompt = false;
  uint8_t LanguageDetection = 0;
  std::optional<int32_t> LanguageEntryCount;  // written instead of the real count
  std::vector<TLanguageDescription> Languages;
};

// Reads a file that a description names, relative to the description's
// folder; returns its bytes or raises naming the file.
using TDescriptionFileReader = std::function<std::string(const std::string& path)>;

TSetupDescription ParseDescription(const std::string& content, const std::string& fileName,
                                  const TDescriptionFileReader& readFile);

// Called with the path of every file before it is read; may raise.
using TFileGuard = std::function<void(const std::string& path, const std::string& role)>;

// Reads the description at `path`, and the files it names from its folder.
TSetupDescription LoadDescription(const std::string& path, const TFileGuard& guard = nullptr);

// A TFileGuard's EFileRefused (files/OutputGuard.h) passes through the
// description's reading unchanged.
