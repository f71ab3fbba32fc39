// Common routines that need no system: the loader's command-line parsing
// and the locale text of the language fall-back.

#include "support/CmnFunc2.h"

// --- Command line -------------------------------------------------------------

namespace {

// Every control byte separates parameters, not only space and tab.
bool IsParamSpace(char c) { return uint8_t(c) >= 0x01 && uint8_t(c) <= 0x20; }

}  // namespace

Text GetCommandTail(const char* commandLine) {
  const char* position = commandLine;
  bool inQuotes = false;
  while (*position && (inQuotes || !IsParamSpace(*position))) {
    if (*position == '"') inQuotes = !inQuotes;
    ++position;
  }
  while (IsParamSpace(*position)) ++position;
  return Text(position);
}

uint32_t ScanParam(const char*& position, char* dest) {
  uint32_t length = 0;
  bool inQuotes = false;
  while (*position && (inQuotes || !IsParamSpace(*position))) {
    if (*position == '"') {
      inQuotes = !inQuotes;
    } else {
      if (dest) dest[length] = *position;
      ++length;
    }
    ++position;
  }
  return length;
}

Text ExtractParam(const char*& position) {
  // A doubled quote here is an empty quoted parameter: skipped like a blank.
  for (;;) {
    if (IsParamSpace(*position)) {
      position += 1;
    } else if (position[0] == '"' && position[1] == '"') {
      position += 2;
    } else {
      break;
    }
  }
  const char* measure = position;
  Text param;
  param.Resize(ScanParam(measure, nullptr));
  ScanParam(position, param.MutableData());
  return param;
}

int32_t CommandParamCount(const char* commandLine) {
  const Text tail = GetCommandTail(commandLine);
  const char* position = tail.CStr();
  int32_t count = 0;
  while (!ExtractParam(position).Empty()) ++count;
  return count;
}

Text CommandParam(const char* commandLine, int32_t index) {
  if (index < 1) return Text();
  const Text tail = GetCommandTail(commandLine);
  const char* position = tail.CStr();
  for (;;) {
    Text param = ExtractParam(position);
    if (index == 1 || param.Empty()) return param;
    --index;
  }
}

bool TextsEqualIgnoringAsciiCase(const char* left, uint32_t leftLength, const char* right,
                                 uint32_t rightLength) {
  if (leftLength != rightLength) return false;
  for (uint32_t i = 0; i < leftLength; ++i) {
    char a = left[i], b = right[i];
    if (a >= 'a' && a <= 'z') a = char(a - 'a' + 'A');
    if (b >= 'a' && b <= 'z') b = char(b - 'a' + 'A');
    if (a != b) return false;
  }
  return true;
}

void ScanLoaderOptions(const char* commandLine, bool& skipStartupPrompt, Text& requestedLanguage) {
  static const char SkipPromptOption[] = "/SP-";
  static const char LanguageOption[] = "/Lang=";
  // One walk over the tail: the parameters CommandParam numbers, in order,
  // without parsing the tail again for each (a long command line would
  // take seconds).
  const Text tail = GetCommandTail(commandLine);
  const char* position = tail.CStr();
  for (;;) {
    const Text param = ExtractParam(position);
    if (param.Empty()) break;
    if (TextsEqualIgnoringAsciiCase(param.Data(), param.Length(), SkipPromptOption, 4)) {
      skipStartupPrompt = true;
    } else if (param.Length() >= 6 &&
               TextsEqualIgnoringAsciiCase(param.Data(), 6, LanguageOption, 6)) {
      requestedLanguage = param.From(6);
    }
  }
}

// --- Locale text ----------------------------------------------------------------

uint16_t ParseLocaleText(const Text& text) {
  if (text.Empty()) return 0;
  uint32_t value = 0;
  for (uint32_t i = 0; i < text.Length(); ++i) {
    const char c = text[i];
    uint32_t digit;
    if (c >= '0' && c <= '9') {
      digit = uint32_t(c - '0');
    } else if (c >= 'A' && c <= 'F') {
      digit = uint32_t(c - 'A' + 10);
    } else if (c >= 'a' && c <= 'f') {
      digit = uint32_t(c - 'a' + 10);
    } else {
      return 0;
    }
    if (value > 0x0FFFFFFFu) return 0;  // a ninth significant digit
    value = value << 4 | digit;
  }
  return uint16_t(value);
}
