// Common system routines: error and exception texts, command-line parsing,
// environment, directories, registry and the user-interface language.

#include "support/CmnFunc2.h"

#include <exception>
#include <new>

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

Text AddFinalPeriod(const Text& text) {
  const int32_t last = FindLastChar(text);
  if (last < 0 || uint8_t(text[uint32_t(last)]) <= 0x2E) return text;
  return text + Text(".");
}

Text CurrentExceptionText() {
  const std::exception_ptr current = std::current_exception();
  if (!current) return Text("[ExceptObject=nil]");
  try {
    std::rethrow_exception(current);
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
