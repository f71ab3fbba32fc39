// Common system routines: error and exception texts, command-line parsing,
// environment, directories, registry and the user-interface language.

#include "support/CmnFunc2.h"

#include <string.h>

#include <cxxabi.h>
#include <new>

#include "messages/Msgs.h"
#include "support/PathFunc.h"

#ifdef _WIN32
Text SystemErrorText(uint32_t code) {
  char buffer[1024];
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                                    FORMAT_MESSAGE_ARGUMENT_ARRAY,
                                nullptr, code, 0, buffer, sizeof buffer, nullptr);
  if (length > sizeof buffer) length = 0;
  while (length > 0 && (uint8_t(buffer[length - 1]) <= 0x20 || buffer[length - 1] == '.'))
    --length;
  return Text(buffer, length);
}
#else
Text SystemErrorText(uint32_t) { return Text(); }
#endif

Text FormatErrorReport(const Text& step, uint32_t errorCode) {
  const Text args[3] = {step, Text::FromUnsigned(errorCode), SystemErrorText(errorCode)};
  return FormatMessageId(msgSystemErrorReport, args, 3);
}

Text AddFinalPeriod(const Text& text) {
  const int32_t last = FindLastChar(text);
  if (last < 0 || uint8_t(text[uint32_t(last)]) <= 0x2E) return text;
  return text + Text(".");
}

Text CurrentExceptionText() {
  // Asking the C++ run time directly keeps exception_ptr out of the loader.
  if (!abi::__cxa_current_exception_type()) return Text("[ExceptObject=nil]");
  try {
    throw;
  } catch (const Exception& error) {
    return AddFinalPeriod(error.Message());
  } catch (const std::bad_alloc&) {
    return AddFinalPeriod(EOutOfMemory().Message());
  } catch (...) {
    // Nothing in this program throws outside the Exception hierarchy; a
    // foreign object has no message to show, only its kind.
    return Text("Exception");
  }
}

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

#ifdef _WIN32

Text GetCommandTail() { return GetCommandTail(GetCommandLineA()); }
int32_t CommandParamCount() { return CommandParamCount(GetCommandLineA()); }

Text CommandParam(int32_t index) {
  if (index != 0) return CommandParam(GetCommandLineA(), index);
  bool spellable;
  return OwnFilePath(spellable);
}

bool ExactAnsiForm(const wchar_t* wide, uint32_t length, Text& ansi) {
  char buffer[MAX_PATH * 2];  // a double-byte code page takes two bytes a character
  BOOL usedDefault = FALSE;
  const int size = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, int(length), buffer,
                                       sizeof buffer, nullptr, &usedDefault);
  if (size <= 0 || usedDefault) return false;
  ansi = Text(buffer, uint32_t(size));
  return true;
}

Text SpellableAnsiPath(const wchar_t* wide, uint32_t length) {
  Text ansi;
  if (ExactAnsiForm(wide, length, ansi)) return ansi;
  wchar_t shortForm[MAX_PATH];
  length = GetShortPathNameW(wide, shortForm, MAX_PATH);
  if (length > 0 && length < MAX_PATH && ExactAnsiForm(shortForm, length, ansi)) return ansi;
  return Text();
}

Text OwnFilePath(bool& spellable) {
  spellable = true;
  if (PlatformId() == VER_PLATFORM_WIN32_NT) {
    wchar_t wide[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, wide, MAX_PATH);
    if (length > 0 && length < MAX_PATH) {
      // An exact form is the very bytes GetModuleFileNameA would give.
      const Text path = SpellableAnsiPath(wide, length);
      if (!path.Empty()) return path;
      spellable = false;
    }
  }
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  // A truncated name comes back as all 260 bytes, without a terminator.
  return Text(path, length <= sizeof path ? length : 0);
}

// --- Platform -------------------------------------------------------------------

namespace {
uint32_t CurrentPlatformId = VER_PLATFORM_WIN32_NT;  // set once by InitPlatformId
}  // namespace

uint32_t PlatformId() { return CurrentPlatformId; }

void InitPlatformId() {
  OSVERSIONINFOA version;
  memset(&version, 0, sizeof version);
  version.dwOSVersionInfoSize = sizeof version;
  if (GetVersionExA(&version)) CurrentPlatformId = version.dwPlatformId;
}

// --- Environment and directories --------------------------------------------

Text ReadEnvironmentVariable(const Text& name) {
  Text value;
  value.Resize(255);
  for (;;) {
    const uint32_t capacity = value.Length();
    const DWORD length = GetEnvironmentVariableA(name.CStr(), value.MutableData(), capacity);
    if (length == 0) return Text();
    value.Resize(length);
    // Too small a buffer gives the size needed with the terminator.
    if (length < capacity) return value;
  }
}

Text ReadPathVariable(const char* name) {
  if (PlatformId() == VER_PLATFORM_WIN32_NT) {
    wchar_t wideName[16];  // the names are short and ASCII
    uint32_t at = 0;
    for (; name[at] && at < 15; ++at) wideName[at] = wchar_t(uint8_t(name[at]));
    wideName[at] = 0;
    wchar_t wide[MAX_PATH];
    const DWORD length = GetEnvironmentVariableW(wideName, wide, MAX_PATH);
    if (length > 0 && length < MAX_PATH) return SpellableAnsiPath(wide, length);
  }
  return ReadEnvironmentVariable(name);
}

Text QueryWindowsDirectory() {
  char directory[MAX_PATH];
  const UINT length = GetWindowsDirectoryA(directory, sizeof directory);
  if (length == 0 || length >= sizeof directory) return Text();
  return Text(directory, strnlen(directory, length));
}

namespace {

Text ExistingDirectoryFromVariable(const char* name) {
  const Text value = ReadPathVariable(name);
  return !value.Empty() && IsExistingDirectory(value) ? value : Text();
}

}  // namespace

Text FindTempDirectory() {
  Text candidate = ExistingDirectoryFromVariable("TMP");
  if (candidate.Empty()) candidate = ExistingDirectoryFromVariable("TEMP");
  // The Windows 95 family keeps USERPROFILE for roaming profiles, not as a
  // home for temporary files.
  if (candidate.Empty() && PlatformId() == VER_PLATFORM_WIN32_NT)
    candidate = ExistingDirectoryFromVariable("USERPROFILE");
  if (candidate.Empty()) candidate = QueryWindowsDirectory();
  return AppendPathDelimiter(ExpandToFullPath(candidate));
}

// --- Registry and language ------------------------------------------------------

LONG OpenRegistryKey(HKEY root, const Text& subkey, DWORD options, REGSAM access, HKEY* key) {
  return RegOpenKeyExA(root, subkey.CStr(), options, access, key);
}

namespace {

bool IsStringType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ; }

}  // namespace

bool ReadRegistryString(HKEY key, const Text& valueName, Text& value) {
  for (;;) {
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExA(key, valueName.CStr(), nullptr, &type, nullptr, &size) !=
            ERROR_SUCCESS ||
        !IsStringType(type))
      return false;
    if (size == 0) {
      value = Text();
      return true;
    }
    Text buffer;
    buffer.Resize(size);
    DWORD stored = size;
    const LONG result = RegQueryValueExA(key, valueName.CStr(), nullptr, &type,
                                         reinterpret_cast<BYTE*>(buffer.MutableData()), &stored);
    if (result == ERROR_MORE_DATA) continue;  // the value grew between the calls
    if (result != ERROR_SUCCESS || !IsStringType(type)) return false;
    uint32_t length = stored < size ? stored : size;
    while (length > 0 && buffer[length - 1] == 0) --length;
    value = buffer.Left(length);
    return true;
  }
}

namespace {

Text ReadLocaleFromRegistry() {
  const bool nt = PlatformId() == VER_PLATFORM_WIN32_NT;
  HKEY key = nullptr;
  if (OpenRegistryKey(nt ? HKEY_USERS : HKEY_CURRENT_USER,
                      nt ? ".DEFAULT\\Control Panel\\International"
                         : "Control Panel\\Desktop\\ResourceLocale",
                      0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
    return Text();
  TUniqueRegistryKey owner(key);
  Text locale;
  ReadRegistryString(key, nt ? "Locale" : "", locale);
  return locale;
}

}  // namespace

LANGID DetectUILanguage() {
  using TGetUserDefaultUILanguage = LANGID(WINAPI*)();
  const auto function = FindProcedure<TGetUserDefaultUILanguage>(GetModuleHandleA("kernel32.dll"),
                                                                 "GetUserDefaultUILanguage");
  if (function) return function();
  return ParseLocaleText(ReadLocaleFromRegistry());
}

#endif
