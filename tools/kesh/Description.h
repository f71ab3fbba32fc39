// The installer description: a small INI-like text naming the prompt, the
// header options and the language entries with their messages. Owns the
// parsed values. Raises std::runtime_error naming the file and the line.
#pragma once

#include <stdint.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

struct LanguageDescription {
  std::string Name;
  uint32_t LanguageId = 0;
  uint32_t CodePage = 0;
  std::vector<uint8_t> MessagesData;  // the entry's MessagesData, verbatim
};

struct SetupDescription {
  std::string PromptName;
  bool NoStartupPrompt = false;
  uint8_t LanguageDetection = 0;
  std::optional<int32_t> LanguageEntryCount;  // written instead of the real count
  std::vector<LanguageDescription> Languages;
};

// Reads a file that a description names, relative to the description's
// folder; returns its bytes or raises naming the file.
using DescriptionFileReader = std::function<std::string(const std::string& path)>;

SetupDescription ParseDescription(const std::string& content, const std::string& fileName,
                                  const DescriptionFileReader& readFile);

// Reads the description at `path`, and the files it names from its folder.
SetupDescription LoadDescription(const std::string& path);
