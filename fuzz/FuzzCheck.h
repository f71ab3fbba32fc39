// Shared by the fuzz targets: FuzzCheck, the check of a property the code
// under test promises. A broken property prints what was expected and
// aborts, which libFuzzer and the replay both report as a crash.
#pragma once

#include <stdio.h>
#include <stdlib.h>

[[noreturn]] inline void FuzzCheckFailed(const char* what, const char* file, int line) {
  fprintf(stderr, "%s:%d: fuzz check failed: %s\n", file, line, what);
  abort();
}

#define FuzzCheck(condition, what) \
  ((condition) ? (void)0 : FuzzCheckFailed(what, __FILE__, __LINE__))
