// keshrun's conversions between UTF-16 and the byte texts of the job and the
// log: UTF-8 both ways, and the ANSI code page as Windows itself narrows a
// wide text for a program.
#pragma once

#include <string>

#include "support/Win32.h"

// Strict UTF-8 to UTF-16; false for bytes that are no UTF-8.
bool WideOfUtf8(const std::string& utf8, std::wstring& wide);

// UTF-8 of a UTF-16 text; unpaired surrogates become U+FFFD.
std::string Utf8OfWide(const std::wstring& wide);

// A text of the ANSI code page, as GetCommandLineA gives the wide command
// line to a program: WideCharToMultiByte with CP_ACP.
std::string AnsiOfWide(const std::wstring& wide);
