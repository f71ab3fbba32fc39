// The description parser: sections [Setup] and [Language], Key=Value
// lines, numbers in decimal or 0x hexadecimal. Every fault names its line.
// A language's texts are read and converted when its section ends, once its
// code page and its messages file's encoding are known.

#include "tools/kesh/pack/Description.h"

#include <set>
#include <stdexcept>

#include "tools/kesh/text/CodePages.h"
#include "tools/kesh/text/Compose.h"
#include "tools/kesh/files/KeshFiles.h"
#include "tools/kesh/pack/MessagesFile.h"

namespace {

// A carriage return is not in this set, so Parse takes it off the line end before the trimming
// here.
const char Blanks[] = " \t";

// Cuts from the first to the last non-blank, ends included: "  a b " has them at 2 and 4, so 4 - 2
// + 1 = 3 characters, "a b", remain. Text of blanks alone gives an empty string, which ParseLine
// relies on to skip such lines.
std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(Blanks);
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(Blanks) - first + 1);
}

// One object parses one description. Lines fill Result and Pending; the next section header or the
// end of the text makes FinishLanguage turn Pending into encoded data. PromptName comes last, when
// every language's code page is known. The first fault raises, so no partial result is returned.
class TDescriptionParser {
public:
  // The reader is kept by reference and must outlive the parser; ParseDescription does both within
  // one expression.
  TDescriptionParser(const std::string& fileName, const TDescriptionFileReader& readFile)
      : FileName(fileName), ReadFile(readFile) {}

  TSetupDescription Parse(const std::string& content);

private:
  // None lasts until the first section header; a key met before then is refused.
  enum class TSection { None, Setup, Language };

  // A language's values as written, until its section ends.
  struct TPendingLanguage {
    std::string Name;  // UTF-8
    size_t NameColumn = 0;
    std::string Messages;  // the file named, and how
    size_t MessagesColumn = 0;
    bool Raw = false;
    std::string Encoding = "utf-8";
    // 0 means that MessagesEncoding was not given, which ReadMessages tests for a raw file; real
    // lines count from 1.
    size_t EncodingLine = 0;
    size_t EncodingColumn = 0;
    size_t CodePageColumn = 0;
  };

  // "FILE:LINE:COLUMN: what", at the current line.
  [[noreturn]] void Fail(size_t column, const std::string& what) const {
    throw EPackFailure(FileName + ":" + std::to_string(Line) + ":" + std::to_string(column) + ": " +
                       what);
  }
  void ParseLine(const std::string& line);
  std::string ReadNamedFile(const std::string& name);
  void ReadMessages(TLanguageDescription& language);
  std::string Encode(const std::string& utf8, uint32_t codePage, size_t line, size_t column,
                     const std::string& where, TCompositionNote& composition) const;
  void EncodePromptName();
  void StartSection(const std::string& name);
  void SetSetupKey(const std::string& key, const std::string& value);
  void SetLanguageKey(const std::string& key, const std::string& value);
  void FinishLanguage();
  uint64_t Number(const std::string& value, uint64_t maximum) const;
  int32_t SignedNumber(const std::string& value) const;

  const std::string FileName;
  const TDescriptionFileReader& ReadFile;
  // While Current is Language, the last element of Languages is the entry being filled.
  TSetupDescription Result;
  TSection Current = TSection::None;
  // Fail reports this line, so code that finds a fault in an earlier key first sets it back to
  // that key's line. FinishLanguage restores it when it succeeds.
  size_t Line = 0;
  size_t KeyColumn = 0;            // of the current line's first character, from 1
  size_t ValueColumn = 0;          // of the current line's value, from 1
  size_t PromptNameColumn = 0;
  bool SetupSeen = false;
  // ParseLine inserts a key before its setter runs, so the setters find the current key here too.
  // FinishLanguage needs the finished section's keys, so they are cleared only after it.
  std::set<std::string> KeysSeen;  // of the current section
  TPendingLanguage Pending;         // of the current [Language] section
};

// " (language "NAME")", naming a language in messages about its texts.
std::string LanguageWhere(const std::string& name) {
  return " (language \"" + name + "\")";
}

// The line and the column (from 1, in characters) of a byte offset.
std::pair<size_t, size_t> Position(const std::string& content, size_t offset) {
  // The search starts one byte before the offset, so an offset that is itself a newline still
  // belongs to the line it ends.
  const size_t lineStart = content.rfind('\n', offset == 0 ? 0 : offset - 1);
  const size_t start = lineStart == std::string::npos || offset == 0 ? 0 : lineStart + 1;
  size_t line = 1;
  for (size_t i = 0; i < start; ++i) line += content[i] == '\n';
  size_t column = 1;
  for (size_t i = start; i < offset; ++i) column += (uint8_t(content[i]) & 0xC0) != 0x80;
  return {line, column};
}

// The content of a UTF-8 file without its byte-order mark; invalid UTF-8
// raises naming the file, the line, the column and what to do.
std::string ReadUtf8(const std::string& content, const std::string& fileName,
                     const std::string& encoding, const std::string& hint) {
  const auto at = [&](size_t offset) {
    const auto [line, column] = Position(content, offset);
    return fileName + ":" + std::to_string(line) + ":" + std::to_string(column) + ": ";
  };
  try {
    return DecodeFile(content, encoding);
  } catch (const EInvalidUtf8& error) {
    throw EPackFailure(at(error.Offset) + error.what() + ": " + hint);
  } catch (const EUtf16File& error) {
    // This error brings its own line and column; Position counts UTF-8 bytes and would not fit
    // UTF-16 text.
    throw EPackFailure(fileName + ":" + std::to_string(error.Line) + ":" +
                       std::to_string(error.Column) + ": " + error.what());
  } catch (const EUndefinedByte& error) {
    throw EPackFailure(at(error.Offset) + error.what() + ": check the file's MessagesEncoding");
  } catch (const std::runtime_error& error) {
    // The general handler stands last, so that the faults above that know their place keep it;
    // what arrives here is reported with the file name alone.
    throw EPackFailure(fileName + ": " + error.what());
  }
}

TSetupDescription TDescriptionParser::Parse(const std::string& file) {
  Result.FileName = FileName;
  const std::string content =
      ReadUtf8(file, FileName, "utf-8",
               "save the description as UTF-8, or as UTF-16 with a byte-order mark");
  size_t start = 0;
  // A last line without a newline is still parsed, since its end becomes the content's size. A
  // final newline adds no empty line: start then equals the size and the loop ends.
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    ++Line;
    std::string line = content.substr(start, end - start);
    // Lines ending in CR LF leave the CR behind after the split at LF; it would otherwise become
    // part of a value or hide a section's closing bracket.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    ParseLine(line);
    start = end + 1;
  }
  // No header follows the last section, so it is finished here. This must come before
  // EncodePromptName, which reads each language's encoded name.
  FinishLanguage();
  EncodePromptName();
  return Result;
}

void TDescriptionParser::ParseLine(const std::string& raw) {
  const std::string line = Trim(raw);
  // A comment mark counts only as the first character of a line; in Name=a # b the value is "a #
  // b".
  if (line.empty() || line[0] == '#' || line[0] == ';') return;
  // Columns are counted in the untrimmed line, as an editor shows them. The trimmed line is not
  // empty here, so the search finds a character.
  KeyColumn = Utf8Length(raw.substr(0, raw.find_first_not_of(Blanks))) + 1;
  if (line[0] == '[') {
    // This also stops a lone "[", so the cut below has at least two characters to take off.
    if (line.back() != ']')
      Fail(KeyColumn + Utf8Length(line), "a section name must end with ]: write [Setup] or [Language]");
    StartSection(Trim(line.substr(1, line.size() - 2)));
    return;
  }
  // Only the first equals sign divides the line, so a value may contain more of them.
  const size_t equals = line.find('=');
  if (equals == std::string::npos)
    Fail(KeyColumn, "expected Key=Value, a [Section] or a # comment");
  const std::string key = Trim(line.substr(0, equals));
  std::string value = Trim(line.substr(equals + 1));
  const size_t rawEquals = raw.find('=');
  const size_t valueStart = raw.find_first_not_of(Blanks, rawEquals + 1);
  // For "  Name = X" the value starts at byte 9, giving column 10. With an empty value the column
  // is the one just after the line's end.
  ValueColumn = Utf8Length(raw.substr(0, valueStart == std::string::npos ? raw.size() : valueStart)) + 1;
  // Windows habit: "C:\My Files\en.txt" quoted for its spaces.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    value = value.substr(1, value.size() - 2);
    // The column moves past the opening quote: in Messages="a b.txt" from 10 to 11. Blanks inside
    // the quotes are kept, since trimming came first.
    ++ValueColumn;
  }
  if (Current == TSection::None)
    Fail(KeyColumn, "\"" + key + "\" comes before any section: put it under [Setup] or [Language]");
  // Keys are compared exactly, case included. The set is emptied at each header, so every
  // [Language] section may give the same keys again.
  if (!KeysSeen.insert(key).second)
    Fail(KeyColumn, "\"" + key + "\" is given twice in this section: keep one");
  if (Current == TSection::Setup)
    SetSetupKey(key, value);
  else
    SetLanguageKey(key, value);
}

void TDescriptionParser::StartSection(const std::string& name) {
  // The previous language must be finished before anything below changes: it still needs KeysSeen,
  // Current, Pending and its place at the end of Languages.
  FinishLanguage();
  KeysSeen.clear();
  if (name == "Setup") {
    if (SetupSeen) Fail(KeyColumn, "a second [Setup] section: one holds all its keys");
    SetupSeen = true;
    Current = TSection::Setup;
  } else if (name == "Language") {
    Current = TSection::Language;
    Result.Languages.emplace_back();
    Result.Languages.back().SectionLine = Line;
    Pending = TPendingLanguage();
  } else {
    Fail(KeyColumn, "unknown section [" + name + "]: the sections are [Setup] and [Language]");
  }
}

void TDescriptionParser::SetSetupKey(const std::string& key, const std::string& value) {
  if (key == "PromptName") {
    Result.PromptName = value;
    Result.PromptNameLine = Line;
    PromptNameColumn = ValueColumn;
  } else if (key == "NoStartupPrompt") {
    // The maximum of 1 leaves 0 and 1 as the accepted values; words such as "yes" are refused as
    // no number.
    Result.NoStartupPrompt = Number(value, 1) != 0;
  } else if (key == "LanguageDetection") {
    Result.LanguageDetection = uint8_t(Number(value, 255));
  } else if (key == "LanguageEntryCount") {
    Result.LanguageEntryCount = SignedNumber(value);
  } else {
    Fail(KeyColumn, "unknown key \"" + key + "\" in [Setup] (it takes PromptName, "
                    "NoStartupPrompt, LanguageDetection and LanguageEntryCount)");
  }
}

// Name and Messages are only noted here, because CodePage and MessagesEncoding may stand below
// them in the section. Conversion waits for FinishLanguage.
void TDescriptionParser::SetLanguageKey(const std::string& key, const std::string& value) {
  TLanguageDescription& language = Result.Languages.back();
  if (key == "Name") {
    Pending.Name = value;
    Pending.NameColumn = ValueColumn;
    language.NameLine = Line;
  } else if (key == "LanguageId") {
    language.LanguageId = uint32_t(Number(value, 0xFFFFFFFFu));
    language.LanguageIdLine = Line;
  } else if (key == "CodePage") {
    language.CodePage = uint32_t(Number(value, 0xFFFFFFFFu));
    language.CodePageLine = Line;
    Pending.CodePageColumn = ValueColumn;
  } else if (key == "Messages" || key == "MessagesRaw") {
    // The current key is already in KeysSeen, so whichever of the two comes second is the one
    // reported.
    if (KeysSeen.count("Messages") && KeysSeen.count("MessagesRaw"))
      Fail(KeyColumn, "give either Messages or MessagesRaw, not both");
    if (value.empty()) Fail(ValueColumn, key + " needs a file name");
    Pending.Messages = value;
    Pending.MessagesColumn = ValueColumn;
    Pending.Raw = key == "MessagesRaw";
    language.MessagesFile = value;
    language.MessagesLine = Line;
  } else if (key == "MessagesEncoding") {
    if (EncodingCodePage(value) == 0)
      Fail(ValueColumn, "MessagesEncoding \"" + value +
                            "\" is not utf-8 or cp and a code page number (cp1252, say)");
    Pending.Encoding = value;
    Pending.EncodingLine = Line;
    // The key's column, unlike the other entries here: the later complaint is that the key is
    // given at all, not that its value is wrong.
    Pending.EncodingColumn = KeyColumn;
  } else {
    Fail(KeyColumn, "unknown key \"" + key + "\" in [Language] (it takes Name, LanguageId, "
                    "CodePage, Messages, MessagesRaw and MessagesEncoding)");
  }
}

std::string TDescriptionParser::ReadNamedFile(const std::string& name) {
  try {
    return ReadFile(name);
  } catch (const EFileRefused&) {
    // A refusal by the guard leaves unchanged, so that callers can tell it from a file that could
    // not be read. It needs its own handler ahead of the general one, which would turn it into an
    // EPackFailure.
    throw;
  } catch (const std::exception& error) {
    Fail(Pending.MessagesColumn, error.what());
  }
}

// The language's messages file, read as its encoding says and converted
// into its code page; or, for MessagesRaw, the bytes as they are.
void TDescriptionParser::ReadMessages(TLanguageDescription& language) {
  // The current line is by now past the section; a file that cannot be read is reported where it
  // is named.
  Line = language.MessagesLine;
  const std::string bytes = ReadNamedFile(Pending.Messages);
  if (Pending.Raw) {
    // Checked here and not when the key is read, since MessagesEncoding and MessagesRaw may come
    // in either order.
    if (Pending.EncodingLine) {
      Line = Pending.EncodingLine;
      Fail(Pending.EncodingColumn,
           "MessagesEncoding is for a Messages file, not for MessagesRaw: remove it");
    }
    language.MessagesData.assign(bytes.begin(), bytes.end());
    return;
  }
  // The entry's own code page is the likeliest one its file was saved in.
  const uint32_t likely = IsWindowsAnsiCodePage(language.CodePage) ? language.CodePage : 1252;
  // Faults in the content name the messages file and a place in it, not the description. The
  // likely code page appears only in the hint; decoding follows Pending.Encoding.
  const std::string content =
      ReadUtf8(bytes, Pending.Messages, Pending.Encoding,
               "save the file as UTF-8, or name its encoding in its [Language] section "
               "(MessagesEncoding=cp" + std::to_string(likely) + ", say)");
  const std::vector<TSourceText> texts = ParseMessagesText(content, Pending.Messages);
  language.Texts = EncodeMessages(texts, language.CodePage, Pending.Messages,
                                  LanguageWhere(Pending.Name), &language.MessagesComposition);
  // TextLines runs parallel to the parsed texts, giving the line of each in the messages file.
  for (const TSourceText& text : texts) language.TextLines.push_back(text.Line);
  language.MessagesData = BuildMessagesData(language.Texts);
}

// Takes its line and column as arguments and leaves Line alone, as it runs after the key's own
// line has passed. A character the code page lacks is reported at its own column: the value's
// column plus the character's index.
std::string TDescriptionParser::Encode(const std::string& utf8, uint32_t codePage, size_t line,
                                      size_t column, const std::string& where,
                                      TCompositionNote& composition) const {
  try {
    const TEncodedText encoded = EncodeComposed(utf8, codePage);
    // PromptName is encoded once per language into one note; the test on Texts keeps the same
    // composition from being noted again for later languages.
    if (!encoded.Composed.empty() && composition.Texts == 0)
      composition.Add(line, column + encoded.ComposedAt, encoded.Composed);
    return encoded.Bytes;
  } catch (const EUnrepresentable& error) {
    throw EPackFailure(FileName + ":" + std::to_string(line) + ":" +
                       std::to_string(column + error.Index) + ": " + error.what() + where);
  } catch (const std::runtime_error& error) {
    throw EPackFailure(FileName + ":" + std::to_string(line) + ":" + std::to_string(column) + ": " +
                       error.what() + where);
  }
}

void TDescriptionParser::FinishLanguage() {
  // Does nothing after [Setup] or before the first section, so callers need not ask. Current is
  // not reset here: StartSection sets it next or raises, and Parse is at its end.
  if (Current != TSection::Language) return;
  TLanguageDescription& language = Result.Languages.back();
  if (!KeysSeen.count("Messages") && !KeysSeen.count("MessagesRaw")) {
    Line = language.SectionLine;
    Fail(1, "this [Language] section has neither Messages nor MessagesRaw: name its messages "
            "file with Messages=FILE");
  }
  // Tested before the name and the messages are encoded, so an unusable code page is reported
  // once, at the CodePage value, and not as a fault of a text.
  if (!IsConvertibleCodePage(language.CodePage)) {
    Line = language.CodePageLine;
    Fail(Pending.CodePageColumn,
         "CodePage " + std::to_string(language.CodePage) +
             " is unknown to the C library's iconv, so kesh cannot write texts in it");
  }
  const size_t line = Line;
  language.Name = Encode(Pending.Name, language.CodePage, language.NameLine, Pending.NameColumn,
                         LanguageWhere(Pending.Name), language.NameComposition);
  ReadMessages(language);
  // StartSection reads Line next, for SectionLine and its own faults, so the moves made while
  // finishing must be undone.
  Line = line;
}

// The header holds PromptName once, and every language shows it in its own
// code page: the bytes must be the same in all of them.
void TDescriptionParser::EncodePromptName() {
  // A copy is needed: the first language overwrites Result.PromptName with encoded bytes, while
  // later ones must still convert from UTF-8. With no languages the value stays UTF-8.
  const std::string utf8 = Result.PromptName;
  const TLanguageDescription* first = nullptr;
  for (const TLanguageDescription& language : Result.Languages) {
    // The name is already in the language's code page, so it is decoded again for use in messages.
    const std::string name = FromCodePage(language.Name, language.CodePage, "?");
    const std::string bytes = Encode(utf8, language.CodePage, Result.PromptNameLine,
                                     PromptNameColumn, LanguageWhere(name),
                                     Result.PromptNameComposition);
    if (!first) {
      // The first language sets the bytes that all later ones must match. "é" is E9 in code page
      // 1252 but C3 A9 in 65001, so a prompt with it is refused when both occur.
      first = &language;
      Result.PromptName = bytes;
    } else if (bytes != Result.PromptName) {
      Line = Result.PromptNameLine;
      Fail(PromptNameColumn, "PromptName needs other bytes in code page " + std::to_string(language.CodePage) +
           LanguageWhere(name) + " than in code page " + std::to_string(first->CodePage) +
           LanguageWhere(FromCodePage(first->Name, first->CodePage, "?")) +
           ", but the installer holds it once for all languages: write it in characters "
           "both code pages hold alike (ASCII letters, say)");
    }
  }
}

uint64_t TDescriptionParser::Number(const std::string& value, uint64_t maximum) const {
  // A bare "0x" is too short to count as hexadecimal, so its "x" is refused as a decimal digit.
  const bool hex = value.size() > 2 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X');
  const std::string digits = hex ? value.substr(2) : value;
  const char* allowed = hex ? "0123456789abcdefABCDEF" : "0123456789";
  // The length limit keeps std::stoull from overflowing: ten digits stay below 2^40 even in
  // hexadecimal. Leading zeros count towards the ten. Signs and blanks fail the digit test, though
  // stoull itself would accept them.
  if (digits.empty() || digits.size() > 10 || digits.find_first_not_of(allowed) != std::string::npos)
    Fail(ValueColumn, "\"" + value + "\" is not a number (decimal, or hexadecimal after 0x)");
  const uint64_t number = std::stoull(digits, nullptr, hex ? 16 : 10);
  if (number > maximum) Fail(ValueColumn, value + " is above " + std::to_string(maximum));
  return number;
}

int32_t TDescriptionParser::SignedNumber(const std::string& value) const {
  if (!value.empty() && value[0] == '-') {
    // The magnitude may be one above the positive limit: -2147483648 gives 0x80000000, which is
    // negated in 64 bits and then fits int32_t exactly. A lone "-" leaves no digits and is refused
    // by Number.
    const uint64_t magnitude = Number(value.substr(1), 0x80000000u);
    return int32_t(-int64_t(magnitude));
  }
  return int32_t(Number(value, 0x7FFFFFFF));
}

}  // namespace

TSetupDescription ParseDescription(const std::string& content, const std::string& fileName,
                                  const TDescriptionFileReader& readFile) {
  return TDescriptionParser(fileName, readFile).Parse(content);
}

// Names in the description are resolved against its own folder, not the current directory. The
// guard sees the resolved path before that file is opened, so raising there prevents the read; an
// empty guard is skipped.
TSetupDescription LoadDescription(const std::string& path, const TFileGuard& guard) {
  const std::string folder = FolderOf(path);
  return ParseDescription(ReadTextFile(path), path, [&](const std::string& name) {
    const std::string named = PathNamedIn(folder, name);
    if (guard) guard(named, "a messages file that " + path + " names");
    return ReadTextFile(named);
  });
}
