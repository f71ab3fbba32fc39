// A small test framework for the Win32 unit tests, which run under Wine and
// are built with the loader's own compiler (GoogleTest needs threads that
// the loader's toolchain leaves out). Tests register themselves in a group
// named after their source file; a failed check reports and goes on.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "support/Base.h"

// Lets test files define cases that add themselves to a linked list before main runs, and gives
// them checks that report a mismatch and carry on. Each WIN_TEST makes a static case and a
// registrar whose constructor passes that case to RegisterWinTest; main later walks the Next links
// and calls Run. CHECK_EQ compares through WinTestEqual and formats both sides through
// DescribeAny, which widens integers so that DescribeValue needs few overloads. Failures meet in
// the one count that ReportWinTestFailure raises.
struct TWinTestCase {
  const char* Group;
  const char* Name;
  void (*Run)();
  TWinTestCase* Next;
};

// Links the case itself, not a copy, so it must live until the run ends. Registering one twice
// would make its Next point to itself and the walk endless.
void RegisterWinTest(TWinTestCase* test);
// Counts, prints and returns; main compares the count before and after Run to tell OK from FAIL.
void ReportWinTestFailure(const char* file, int line, const char* text);

struct TWinTestRegistrar {
  explicit TWinTestRegistrar(TWinTestCase* test) { RegisterWinTest(test); }
};

// The forward declaration lets the case take the function's address before the body, which the
// caller writes straight after the macro. Both arguments must be plain identifiers, as they are
// pasted into names; the group's spelling is what the command line selects by.
#define WIN_TEST(group, name)                                                             \
  static void group##_##name##_Run();                                                     \
  static TWinTestCase group##_##name##_Case = {#group, #name, group##_##name##_Run, nullptr}; \
  static TWinTestRegistrar group##_##name##_Registrar(&group##_##name##_Case);            \
  static void group##_##name##_Run()

// Printable forms of the values the checks compare.
inline void DescribeValue(char* out, size_t size, uint64_t value) {
  // The casts make the arguments match %llu whatever type uint64_t stands for; 31 prints as "31
  // (0x1F)".
  snprintf(out, size, "%llu (0x%llX)", (unsigned long long)value, (unsigned long long)value);
}
inline void DescribeValue(char* out, size_t size, int64_t value) {
  snprintf(out, size, "%lld", (long long)value);
}
inline void DescribeValue(char* out, size_t size, const Text& value) {
  // The 400-byte cap leaves room in CHECK_EQ's 512-byte buffers for the closing quote and the full
  // length: a text of 1000 bytes shows 400 of them and "(1000 bytes)".
  snprintf(out, size, "\"%.*s\" (%u bytes)", int(value.Length() > 400 ? 400 : value.Length()),
           value.Data(), value.Length());
}

inline bool WinTestEqual(const Text& a, const Text& b) { return a == b; }
template <typename A, typename B>
bool WinTestEqual(const A& a, const B& b) { return a == b; }

// T(-1) wraps to the largest value in an unsigned type, so the comparison is true for signed types
// only.
template <typename T, bool Signed = (T(-1) < T(0))>
struct TWinTestWiden { using Type = uint64_t; };
template <typename T>
struct TWinTestWiden<T, true> { using Type = int64_t; };

template <typename T>
void DescribeAny(char* out, size_t size, const T& value) {
  // Without the cast, an int would convert equally well to uint64_t and int64_t, and the call
  // would be ambiguous.
  DescribeValue(out, size, static_cast<typename TWinTestWiden<T>::Type>(value));
}
inline void DescribeAny(char* out, size_t size, const Text& value) { DescribeValue(out, size, value); }
// Also takes string literals, since a plain function wins over the equally good template.
inline void DescribeAny(char* out, size_t size, const char* value) { DescribeValue(out, size, Text(value)); }
inline void DescribeAny(char* out, size_t size, bool value) { snprintf(out, size, value ? "true" : "false"); }

#define CHECK(condition)                                                              \
  do {                                                                                \
    if (!(condition)) ReportWinTestFailure(__FILE__, __LINE__, "CHECK(" #condition ")"); \
  } while (0)

// Binding to references evaluates each argument once and keeps temporaries alive until the message
// is built.
#define CHECK_EQ(actual, expected)                                                      \
  do {                                                                                  \
    const auto& checkActual_ = (actual);                                                \
    const auto& checkExpected_ = (expected);                                            \
    if (!WinTestEqual(checkActual_, checkExpected_)) {                                  \
      char actualText_[512], expectedText_[512], message_[1200];                        \
      DescribeAny(actualText_, sizeof actualText_, checkActual_);                       \
      DescribeAny(expectedText_, sizeof expectedText_, checkExpected_);                 \
      snprintf(message_, sizeof message_, "%s == %s\n    actual:   %s\n    expected: %s", \
               #actual, #expected, actualText_, expectedText_);                         \
      ReportWinTestFailure(__FILE__, __LINE__, message_);                               \
    }                                                                                   \
  } while (0)

// Runs `statement` and checks that it raises `ExceptionType`; `error` names
// the caught exception inside `onCaught`.
#define CHECK_RAISES(statement, ExceptionType, error, onCaught)                           \
  do {                                                                                    \
    bool raised_ = false;                                                                 \
    try {                                                                                 \
      statement;                                                                          \
    } catch (const ExceptionType& error) {                                                \
      raised_ = true;                                                                     \
      onCaught;                                                                           \
    } catch (...) {                                                                       \
      ReportWinTestFailure(__FILE__, __LINE__, #statement " raised another exception");   \
      raised_ = true;                                                                     \
    }                                                                                     \
    if (!raised_) ReportWinTestFailure(__FILE__, __LINE__, #statement " did not raise " #ExceptionType); \
  } while (0)
