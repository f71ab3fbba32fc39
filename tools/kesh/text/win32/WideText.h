// UTF-8 and Windows' UTF-16 through the system's own conversion, for the
// Windows halves of kesh and its wide entry point. Raises nothing: a
// sequence that is not UTF-8 (or a lone surrogate) becomes U+FFFD.
#pragma once

#include <stddef.h>

#include <string>

std::wstring WideOf(const std::string& utf8);
std::string Utf8Of(const wchar_t* wide, size_t length);
std::string Utf8Of(const std::wstring& wide);
