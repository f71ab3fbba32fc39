// Where Windows' code-page tables go beyond glibc's, so that kesh on Linux
// stores and shows what Windows does: single bytes glibc leaves undefined
// that Windows reads as the C1 control of the same number (and 0xCA of
// 1255, a Hebrew point), the user-defined areas of 936, 949 and 950 that
// Windows reads as private-use characters, and four box-drawing characters
// that 950 holds twice, which Windows writes as the second form. Taken from
// Windows' tables as Wine has them; tests/kesh/test_codepages.py holds the
// two halves side by side. Lookups only; raises nothing.
#pragma once

#include <stdint.h>

#include <string>

// The character `bytes` (one or two) stand for where only Windows defines them.
bool WindowsAddsCharacter(uint32_t codePage, const std::string& bytes, uint32_t& codePoint);
// The bytes Windows writes for `codePoint` where glibc writes none or others.
bool WindowsWritesCharacter(uint32_t codePage, uint32_t codePoint, std::string& bytes);
