// Common routines that need no system: the loader's command-line parsing
// and the locale text of the language fall-back. Nothing here raises;
// failures give plain values (an empty text, 0).
#pragma once

#include "support/Base.h"

// --- Command line -------------------------------------------------------------
// Each works on the given zero-terminated text; support/win32/CmnFunc2.h
// has the forms that read the process's own.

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

// Reads a locale text such as "00000409": one or more hexadecimal digits,
// nothing else, fitting in 32 bits. Returns the low 16 bits, or 0.
uint16_t ParseLocaleText(const Text& text);
