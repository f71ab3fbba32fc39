// Runs the registered Win32 tests of the groups named on the command line
// (all of them when none is named); exits with 1 when any check failed.

#include <stdio.h>
#include <string.h>

#include "WinTest.h"
#include "support/RedirFunc.h"
#include "support/CmnFunc2.h"
#include "support/Win32.h"

namespace {
TWinTestCase* FirstTest = nullptr;
TWinTestCase** LastLink = &FirstTest;
int Failures = 0;
}  // namespace

void RegisterWinTest(TWinTestCase* test) {
  *LastLink = test;
  LastLink = &test->Next;
}

void ReportWinTestFailure(const char* file, int line, const char* text) {
  ++Failures;
  printf("%s:%d: failure: %s\n", file, line, text);
  fflush(stdout);
}

int main(int argc, char** argv) {
  // The loader's own start-up, without pulling the whole loader in.
  InitPlatformId();
  InitRedirection();
  int run = 0;
  for (TWinTestCase* test = FirstTest; test; test = test->Next) {
    bool selected = argc < 2;
    for (int i = 1; i < argc; ++i) selected |= strcmp(argv[i], test->Group) == 0;
    if (!selected) continue;
    const int before = Failures;
    printf("[ RUN  ] %s.%s\n", test->Group, test->Name);
    fflush(stdout);
    try {
      test->Run();
    } catch (const Exception& error) {
      ReportWinTestFailure(test->Group, 0, (Text("unexpected exception: ") + error.Message()).CStr());
    } catch (...) {
      ReportWinTestFailure(test->Group, 0, "unexpected foreign exception");
    }
    printf("[ %s ] %s.%s\n", Failures == before ? " OK " : "FAIL", test->Group, test->Name);
    ++run;
  }
  printf("%d tests, %d failures\n", run, Failures);
  if (run == 0) {
    printf("no test matched\n");
    return 2;
  }
  return Failures ? 1 : 0;
}
