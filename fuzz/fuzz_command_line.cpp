// Fuzz target: the loader's command-line parsing (GetCommandTail,
// CommandParamCount, CommandParam, ExtractParam, ScanParam and
// ScanLoaderOptions) over arbitrary bytes made a zero-terminated text,
// checked against the properties its callers rely on.

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "support/CmnFunc2.h"

namespace {

bool IsParamSpace(char c) {
  return uint8_t(c) >= 0x01 && uint8_t(c) <= 0x20;
}

std::string Str(const Text& text) {
  return std::string(text.Data(), text.Length());
}

bool HasPrefixIgnoringAsciiCase(const std::string& text, const char* prefix) {
  const size_t length = strlen(prefix);
  if (text.size() < length) return false;
  for (size_t i = 0; i < length; ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    char p = prefix[i];
    if (p >= 'a' && p <= 'z') p = char(p - 'a' + 'A');
    if (c != p) return false;
  }
  return true;
}

// Where ExtractParam starts to scan: past blanks and past doubled quotes,
// which it takes as empty quoted parameters.
const char* SkipSeparators(const char* at) {
  for (;;) {
    if (IsParamSpace(*at))
      at += 1;
    else if (at[0] == '"' && at[1] == '"')
      at += 2;
    else
      return at;
  }
}

struct TScan {
  std::string Copy;
  const char* End;
};

// ScanParam: both forms stop at the same place and count the same bytes,
// which are the bytes passed over less their quotes; it stops at the end
// or at a separator outside quotes.
TScan CheckScanParam(const char* at) {
  const char* counted = at;
  const uint32_t length = ScanParam(counted, nullptr);
  std::vector<char> copy(length + 1, '\0');
  const char* copied = at;
  FuzzCheck(ScanParam(copied, copy.data()) == length, "ScanParam counts what it copies");
  FuzzCheck(copied == counted, "ScanParam stops at the same place with and without a copy");
  FuzzCheck(copy[length] == '\0', "ScanParam copies no more than it counts");
  std::string expected;
  bool inQuotes = false;
  for (const char* p = at; p < counted; ++p) {
    if (*p == '"')
      inQuotes = !inQuotes;
    else
      expected.push_back(*p);
  }
  FuzzCheck(expected == std::string(copy.data(), length),
            "ScanParam copies the bytes without quotes");
  FuzzCheck(*counted == '\0' || (!inQuotes && IsParamSpace(*counted)),
            "ScanParam stops at the end or at a separator outside quotes");
  return {expected, counted};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Exactly the text and its terminator, so a read past it is seen.
  std::vector<char> line(size + 1);
  if (size) memcpy(line.data(), data, size);
  line[size] = '\0';
  const char* const commandLine = line.data();
  const size_t lineLength = strlen(commandLine);

  const Text tail = GetCommandTail(commandLine);
  FuzzCheck(tail.Length() <= lineLength &&
                memcmp(tail.Data(), commandLine + lineLength - tail.Length(), tail.Length()) == 0,
            "the tail is the end of the command line");
  FuzzCheck(tail.Empty() || !IsParamSpace(tail[0]), "the tail starts after the separators");
  FuzzCheck(Str(GetCommandTail(("p " + Str(tail)).c_str())) == Str(tail),
            "the tail behind a plain program name is itself");

  // The parameters one by one from the tail, as CommandParam gives them.
  const int32_t count = CommandParamCount(commandLine);
  FuzzCheck(count >= 0 && uint32_t(count) <= tail.Length(), "at most one parameter per byte");
  const char* position = tail.CStr();
  std::vector<std::string> params;
  for (int32_t i = 1; i <= count; ++i) {
    const TScan scan = CheckScanParam(SkipSeparators(position));
    const std::string param = Str(ExtractParam(position));
    FuzzCheck(param == scan.Copy && position == scan.End,
              "ExtractParam is ScanParam past the separators");
    FuzzCheck(!param.empty(), "parameters 1 to the count are not empty");
    FuzzCheck(param.find('"') == std::string::npos, "a parameter holds no quote");
    FuzzCheck(Str(CommandParam(commandLine, i)) == param,
              "CommandParam is ExtractParam's sequence");
    params.push_back(param);
  }
  // The count takes in every parameter: the loader's options are looked
  // for among them, and the tail goes on to the setup program as it is.
  FuzzCheck(ExtractParam(position).Empty() && *position == '\0',
            "no parameter follows the last one counted");
  FuzzCheck(CommandParam(commandLine, count + 1).Empty(), "no parameter after the count");
  FuzzCheck(CommandParam(commandLine, 0).Empty() && CommandParam(commandLine, -1).Empty(),
            "no parameter before the first");

  // "/SP-" anywhere sets the flag and nothing clears it; the last "/Lang="
  // gives the language, and without one the language stays. A quote
  // marks the untouched value: no parameter holds one.
  bool skipPrompt = false;
  Text language("\"unchanged\"");
  ScanLoaderOptions(commandLine, skipPrompt, language);
  bool expectSkip = false;
  std::string expectLanguage = "\"unchanged\"";
  for (const std::string& param : params) {
    if (param.size() == 4 && HasPrefixIgnoringAsciiCase(param, "/SP-")) expectSkip = true;
    if (HasPrefixIgnoringAsciiCase(param, "/Lang=")) expectLanguage = param.substr(6);
  }
  FuzzCheck(skipPrompt == expectSkip, "/SP- is found among the parameters");
  FuzzCheck(Str(language) == expectLanguage, "the last /Lang= gives the language");
  bool stillSkip = true;
  ScanLoaderOptions(commandLine, stillSkip, language);
  FuzzCheck(stillSkip, "ScanLoaderOptions never clears the prompt flag");
  return 0;
}
