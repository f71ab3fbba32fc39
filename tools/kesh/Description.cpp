// The description parser: sections [Setup] and [Language], Key=Value
// lines, numbers in decimal or 0x hexadecimal. Every fault names its line.

#include "tools/kesh/Description.h"

#include <set>
#include <stdexcept>

#include "tools/kesh/KeshFiles.h"
#include "tools/kesh/MessagesFile.h"

namespace {

// Reads the description text line by line into a SetupDescription. Parse cuts the lines and
// ParseLine sorts them: a section name goes to StartSection, a key to the setter of the current
// section, which stores into Result. The members form a small state machine: Current selects the
// setter, KeysSeen holds the keys of the open section, and Line is what Fail puts into its
// message. A [Language] section can be judged complete only when it ends, so FinishLanguage runs
// at each new section and once more after the last line.
const char Blanks[] = " \t";

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(Blanks);
  if (first == std::string::npos) return "";
  // Some non-blank character exists here, so both searches succeed. For "  a b " first is 2 and
  // the last is 4, giving 3 characters, "a b".
  return text.substr(first, text.find_last_not_of(Blanks) - first + 1);
}

// A parser serves one text: Line, Result and the section state are not reset. It keeps a reference
// to the reader, which must outlive it.
class DescriptionParser {
public:
  DescriptionParser(const std::string& fileName, const DescriptionFileReader& readFile)
      : FileName(fileName), ReadFile(readFile) {}

  SetupDescription Parse(const std::string& content);

private:
  enum class Section { None, Setup, Language };

  [[noreturn]] void Fail(const std::string& what) const {
    throw std::runtime_error(FileName + ":" + std::to_string(Line) + ": " + what);
  }
  void ParseLine(const std::string& line);
  void StartSection(const std::string& name);
  void SetSetupKey(const std::string& key, const std::string& value);
  void SetLanguageKey(const std::string& key, const std::string& value);
  void FinishLanguage();
  uint64_t Number(const std::string& value, uint64_t maximum) const;
  int32_t SignedNumber(const std::string& value) const;

  const std::string FileName;
  const DescriptionFileReader& ReadFile;
  SetupDescription Result;
  Section Current = Section::None;
  size_t Line = 0;
  size_t SectionLine = 0;         // where the current section began
  bool SetupSeen = false;
  std::set<std::string> KeysSeen;  // of the current section
};

SetupDescription DescriptionParser::Parse(const std::string& content) {
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    // A last line without a newline runs to the end of the text; start then passes the size and
    // the loop stops.
    if (end == std::string::npos) end = content.size();
    ++Line;
    std::string line = content.substr(start, end - start);
    // Trim does not count '\r' as a blank, so the carriage return of a CRLF ending is removed
    // here, before it could end up in a value or hide a closing bracket.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    ParseLine(line);
    start = end + 1;
  }
  FinishLanguage();
  return Result;
}

void DescriptionParser::ParseLine(const std::string& raw) {
  const std::string line = Trim(raw);
  // A comment must begin its line; a # after a value is part of that value.
  if (line.empty() || line[0] == '#' || line[0] == ';') return;
  if (line[0] == '[') {
    // This also turns away a lone "[", so the line has at least two characters when 2 is
    // subtracted from its size.
    if (line.back() != ']') Fail("a section name must end with ]");
    StartSection(Trim(line.substr(1, line.size() - 2)));
    return;
  }
  // The first "=" splits the line, so a value may contain more of them.
  const size_t equals = line.find('=');
  if (equals == std::string::npos) Fail("expected Key=Value, a [Section] or a # comment");
  const std::string key = Trim(line.substr(0, equals));
  const std::string value = Trim(line.substr(equals + 1));
  if (Current == Section::None) Fail("\"" + key + "\" comes before any section");
  // The key is recorded before its setter runs; SetLanguageKey and FinishLanguage rely on finding
  // it in the set.
  if (!KeysSeen.insert(key).second) Fail("\"" + key + "\" is given twice in this section");
  if (Current == Section::Setup)
    SetSetupKey(key, value);
  else
    SetLanguageKey(key, value);
}

void DescriptionParser::StartSection(const std::string& name) {
  // Must come before KeysSeen is cleared and Current changes, since it judges the section that is
  // ending.
  FinishLanguage();
  KeysSeen.clear();
  SectionLine = Line;
  if (name == "Setup") {
    if (SetupSeen) Fail("a second [Setup] section");
    SetupSeen = true;
    Current = Section::Setup;
  } else if (name == "Language") {
    Current = Section::Language;
    // Each [Language] adds an entry, and SetLanguageKey fills the last one.
    Result.Languages.emplace_back();
  } else {
    Fail("unknown section [" + name + "]");
  }
}

void DescriptionParser::SetSetupKey(const std::string& key, const std::string& value) {
  if (key == "PromptName")
    Result.PromptName = value;
  else if (key == "NoStartupPrompt")
    Result.NoStartupPrompt = Number(value, 1) != 0;
  else if (key == "LanguageDetection")
    Result.LanguageDetection = uint8_t(Number(value, 255));
  else if (key == "LanguageEntryCount")
    Result.LanguageEntryCount = SignedNumber(value);
  else
    Fail("unknown key \"" + key + "\" in [Setup]");
}

// Runs only inside a [Language] section, so the list has a last element.
void DescriptionParser::SetLanguageKey(const std::string& key, const std::string& value) {
  LanguageDescription& language = Result.Languages.back();
  if (key == "Name") {
    language.Name = value;
  } else if (key == "LanguageId") {
    language.LanguageId = uint32_t(Number(value, 0xFFFFFFFFu));
  } else if (key == "CodePage") {
    language.CodePage = uint32_t(Number(value, 0xFFFFFFFFu));
  } else if (key == "Messages" || key == "MessagesRaw") {
    // The current key is already in KeysSeen, so whichever of the two comes second fails here,
    // before its file is read.
    if (KeysSeen.count("Messages") && KeysSeen.count("MessagesRaw"))
      Fail("give either Messages or MessagesRaw, not both");
    if (value.empty()) Fail(key + " needs a file name");
    std::string bytes;
    try {
      bytes = ReadFile(value);
    } catch (const std::exception& error) {
      // Rethrown through Fail so that the reader's error gains the description's name and line.
      Fail(error.what());
    }
    if (key == "MessagesRaw") {
      language.MessagesData.assign(bytes.begin(), bytes.end());
    } else {
      language.MessagesData = BuildMessagesData(ParseMessagesText(bytes, value));
    }
  } else {
    Fail("unknown key \"" + key + "\" in [Language]");
  }
}

void DescriptionParser::FinishLanguage() {
  if (Current == Section::Language && !KeysSeen.count("Messages") &&
      !KeysSeen.count("MessagesRaw")) {
    // The fault is noticed at the next section or at the end of the text, so Line is moved back to
    // where the incomplete section began.
    Line = SectionLine;
    Fail("this [Language] section has neither Messages nor MessagesRaw");
  }
}

uint64_t DescriptionParser::Number(const std::string& value, uint64_t maximum) const {
  // A bare "0x" is too short to count as hexadecimal and then fails on its "x".
  const bool hex = value.size() > 2 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X');
  const std::string digits = hex ? value.substr(2) : value;
  const char* allowed = hex ? "0123456789abcdefABCDEF" : "0123456789";
  // Ten digits at most keep stoull from overflowing: 9999999999 fits easily in 64 bits. Checking
  // the characters first also excludes signs and blanks, which stoull would accept.
  if (digits.empty() || digits.size() > 10 || digits.find_first_not_of(allowed) != std::string::npos)
    Fail("\"" + value + "\" is not a number (decimal, or hexadecimal after 0x)");
  const uint64_t number = std::stoull(digits, nullptr, hex ? 16 : 10);
  // Callers pass the largest value their field holds, so their narrowing casts lose nothing: 0x100
  // for LanguageDetection is 256 and fails against 255.
  if (number > maximum) Fail(value + " is above " + std::to_string(maximum));
  return number;
}

int32_t DescriptionParser::SignedNumber(const std::string& value) const {
  if (!value.empty() && value[0] == '-') {
    // The negative side reaches one further than the positive: -2147483648 has the magnitude
    // 0x80000000. Negating in 64 bits avoids overflow.
    const uint64_t magnitude = Number(value.substr(1), 0x80000000u);
    return int32_t(-int64_t(magnitude));
  }
  return int32_t(Number(value, 0x7FFFFFFF));
}

}  // namespace

SetupDescription ParseDescription(const std::string& content, const std::string& fileName,
                                  const DescriptionFileReader& readFile) {
  return DescriptionParser(fileName, readFile).Parse(content);
}

SetupDescription LoadDescription(const std::string& path) {
  const std::string folder = FolderOf(path);
  return ParseDescription(ReadTextFile(path), path, [&folder](const std::string& name) {
    // A name starting with "/" is used as it stands; others are joined to the description's
    // folder, not to the working directory.
    return ReadTextFile(name.empty() || name[0] == '/' ? name : folder + name);
  });
}
