// Common system routines: the platform identifier, system error and
// exception texts, the loader's command-line parsing, environment
// variables, the Windows and temporary directories, registry reading and
// the user-interface language. Nothing here raises; failures give plain
// values (an empty text, false, 0).
#pragma once

#include "support/Base.h"

// --- Error and exception texts ----------------------------------------------

// The system's text for a Windows error number with its final period and
// line break stripped; empty when the system has none (always empty off
// Windows, where there is no system message table).
Text SystemErrorText(uint32_t code);

// The text shown for the exception being handled: the message of an
// Exception with AddFinalPeriod applied, "[ExceptObject=nil]" when none is
// being handled, or the name of a foreign exception's class.
Text CurrentExceptionText();

// Message 96 of the active language for a failed Windows step: %1 the
// step's text, %2 the error number in unsigned decimal, %3 its system text.
Text FormatErrorReport(const Text& step, uint32_t errorCode);

// Appends "." when the first byte of the text's last character is above
// 0x2E; returns the text unchanged otherwise.
Text AddFinalPeriod(const Text& text);

// --- Command line -------------------------------------------------------------
// The forms taking a command line work on the given zero-terminated text;
// the others read the process's own (GetCommandLineA).

Text GetCommandTail(const char* commandLine);
int32_t CommandParamCount(const char* commandLine);
// Parameter Index (1-based) with its quotes removed; empty outside 1..count.
Text CommandParam(const char* commandLine, int32_t index);

// Moves `position` past the next parameter and returns it.
Text ExtractParam(const char*& position);
// Length of the parameter at `position` without its quotes; copies its
// characters to `dest` when given and leaves `position` where it stopped.
uint32_t ScanParam(const char*& position, char* dest);

// Equal length, and equal bytes once ASCII a..z are taken as A..Z.
bool TextsEqualIgnoringAsciiCase(const char* left, uint32_t leftLength, const char* right,
                                 uint32_t rightLength);

// The loader's options among parameters 1 and later: "/SP-" sets
// `skipStartupPrompt`; each "/Lang=" replaces `requestedLanguage` by what
// follows it (a bare "/Lang=" empties it). Letters compare without case.
void ScanLoaderOptions(const char* commandLine, bool& skipStartupPrompt, Text& requestedLanguage);

#ifdef _WIN32
#include "support/Win32.h"

Text GetCommandTail();
int32_t CommandParamCount();
// Index 0 is the full path of the program's own file, as OwnFilePath gives it.
Text CommandParam(int32_t index);

// --- Paths the ANSI code page cannot spell ------------------------------------
// An ANSI program sees a name the code page cannot spell with "?" in it,
// which opens nothing. Where the wide-character calls exist (the NT
// family), such a path is replaced by its short form, which the system
// spells in ASCII where 8.3 names exist.

// The ANSI form of `wide` when every character has an exact one (no
// default character, no best fit); false otherwise.
bool ExactAnsiForm(const wchar_t* wide, uint32_t length, Text& ansi);

// The ANSI form of the path `wide` (`length` characters, zero-terminated)
// when exact, else its short form's when that is exact; empty when neither
// is. An exact form is the very bytes the ANSI calls would give.
Text SpellableAnsiPath(const wchar_t* wide, uint32_t length);

// The program's own full path as GetModuleFileNameA gives it, or its short
// form when the ANSI code page cannot spell it; `spellable` is false when
// neither form is exact (the result is then GetModuleFileNameA's, which
// opens nothing).
Text OwnFilePath(bool& spellable);

// --- Platform -------------------------------------------------------------------

// The dwPlatformId of GetVersionExA: 0 Win32s, 1 the Windows 95 family,
// 2 the NT family. Read once by InitPlatformId at start-up.
uint32_t PlatformId();
void InitPlatformId();

// --- Environment and directories --------------------------------------------

Text ReadEnvironmentVariable(const Text& name);
// An environment variable that names a path: its ANSI value, or the short
// form of its wide value when the code page cannot spell that value (empty
// when there is none).
Text ReadPathVariable(const char* name);
Text QueryWindowsDirectory();
// The temporary directory: full path with a trailing backslash.
Text FindTempDirectory();

// --- Registry and language ------------------------------------------------------

// Returns the Windows error code of RegOpenKeyExA (0 = success).
LONG OpenRegistryKey(HKEY root, const Text& subkey, DWORD options,
                     REGSAM access, HKEY* key);
// Reads a REG_SZ or REG_EXPAND_SZ value (unexpanded) without its trailing
// zero bytes; `value` is left untouched when the result is false.
bool ReadRegistryString(HKEY key, const Text& valueName, Text& value);

// The user-interface language as a LANGID; 0 when none could be found.
LANGID DetectUILanguage();
#endif

// Reads a locale text such as "00000409": one or more hexadecimal digits,
// nothing else, fitting in 32 bits. Returns the low 16 bits, or 0.
uint16_t ParseLocaleText(const Text& text);
