// Common system routines: system error and exception texts, the process's
// own command line and file, the platform identifier, environment,
// directories, registry reading and the user-interface language.

#include "support/win32/CmnFunc2.h"

#include <string.h>

#include <cxxabi.h>
#include <new>

#include "support/win32/PathFunc.h"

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

Text FormatErrorReport(const Text& reportTemplate, const Text& step, uint32_t errorCode) {
  const Text args[3] = {step, Text::FromUnsigned(errorCode), SystemErrorText(errorCode)};
  return ExpandPlaceholders(reportTemplate.CStr(), args, 3);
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

// --- Command line and own file ------------------------------------------------

Text GetCommandTail() { return GetCommandTail(GetCommandLineA()); }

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
