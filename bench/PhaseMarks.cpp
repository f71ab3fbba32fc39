/* The phase profile's clock: QueryPerformanceCounter between marks, and
   for the first phase the process's creation time (GetProcessTimes)
   against the system time. */

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

#include "PhaseMarks.h"

namespace {

// Indexed by the TPhase value, so the order must follow the enumeration; the assertion below
// compares only the counts.
const char* const PhaseNames[] = {"image",  "startup", "records", "directory", "commit",
                                  "decode", "transform", "crc",   "write",     "reread",
                                  "window", "start",   "wait",    "cleanup"};
static_assert(sizeof PhaseNames / sizeof *PhaseNames == int(TPhase::Count), "a name a phase");

double Seconds[int(TPhase::Count)];
// A zero Frequency also means that no mark has been made yet; Previous holds a reading only after
// the first one.
LARGE_INTEGER Frequency, Previous;

double Elapsed(const LARGE_INTEGER& from, const LARGE_INTEGER& to) {
  return double(to.QuadPart - from.QuadPart) / double(Frequency.QuadPart);
}

void Write() {
  char path[MAX_PATH];
  if (!GetEnvironmentVariableA("KESH_PHASES", path, sizeof path)) return;
  FILE* file = fopen(path, "a");
  if (!file) return;
  for (int i = 0; i < int(TPhase::Count); ++i) fprintf(file, "%s=%.6f ", PhaseNames[i], Seconds[i]);
  fprintf(file, "\n");
  fclose(file);
}

}  // namespace

void PhaseMark(TPhase phase) {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  if (!Frequency.QuadPart) {
    QueryPerformanceFrequency(&Frequency);
    FILETIME created, exited, kernel, user, system;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    GetSystemTimeAsFileTime(&system);
    const auto ticks = [](const FILETIME& time) {
      // The cast widens the high half before the shift, which would not fit 32 bits: high 1 and
      // low 5 give 4294967301 ticks of 100 ns, hence the division by 1e7.
      return (unsigned long long)time.dwHighDateTime << 32 | time.dwLowDateTime;
    };
    Seconds[int(phase)] += double(ticks(system) - ticks(created)) / 1e7;
  } else {
    // Adds rather than assigns, so a phase marked several times collects all its intervals.
    Seconds[int(phase)] += Elapsed(Previous, now);
  }
  // The reading was taken on entry, so the mark's own work counts toward the next phase.
  Previous = now;
  if (phase == TPhase::Cleanup) Write();
}
