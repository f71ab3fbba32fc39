// Common system routines: system error and exception texts, the process's
// own command line and file, the platform identifier, environment
// variables, the Windows and temporary directories, registry reading and
// the user-interface language. Nothing here raises; failures give plain
// values (an empty text, false, 0).
#pragma once

#include "support/Base.h"
#include "support/CmnFunc2.h"
#include "support/Win32.h"

// --- Error and exception texts ----------------------------------------------

// The system's text for a Windows error number with its final period and
// line break stripped; empty when the system has none.
Text SystemErrorText(uint32_t code);

// The text shown for the exception being handled: the message of an
// Exception with AddFinalPeriod applied, "[ExceptObject=nil]" when none is
// being handled, or the name of a foreign exception's class.
Text CurrentExceptionText();

// The report of a failed Windows step from `reportTemplate` (the loader's
// message 96): %1 the step's text, %2 the error number in unsigned
// decimal, %3 its system text.
Text FormatErrorReport(const Text& reportTemplate, const Text& step, uint32_t errorCode);

// Appends "." when the first byte of the text's last character is above
// 0x2E; returns the text unchanged otherwise.
Text AddFinalPeriod(const Text& text);

// --- The process's command line -------------------------------------------------

Text GetCommandTail();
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
