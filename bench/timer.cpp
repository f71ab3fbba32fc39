/* The benchmark's launcher: runs command lines in rounds (A B A B ...) and
   prints, for each run, the index of the command, the round, the seconds
   from CreateProcessA to the process's end, its exit code, and, with
   "memory", the peak working set and the largest private bytes seen while
   it ran (sampled every millisecond, so those runs are not timed ones).
   Usage: timer JOBFILE. The job file holds the TMP and TEMP directory,
   the number of rounds, "time" or "memory", then one command line a line. */

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <psapi.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define MaxCommands 16

static char* NextLine(char** cursor) {
  char* line = *cursor;
  if (!*line) return NULL;
  char* end = line + strcspn(line, "\r\n");
  *cursor = end + strspn(end, "\r\n");
  *end = 0;
  return line;
}

static void Run(int index, int round, char* commandLine, BOOL sampleMemory) {
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process;
  LARGE_INTEGER frequency, start, end;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  if (!CreateProcessA(NULL, commandLine, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process)) {
    printf("%d %d failed %lu\n", index, round, GetLastError());
    return;
  }
  SIZE_T peakWorkingSet = 0, peakPrivate = 0;
  if (sampleMemory) {
    do {
      PROCESS_MEMORY_COUNTERS_EX counters = {};
      counters.cb = sizeof counters;
      if (GetProcessMemoryInfo(process.hProcess, (PROCESS_MEMORY_COUNTERS*)&counters, sizeof counters)) {
        if (counters.PeakWorkingSetSize > peakWorkingSet) peakWorkingSet = counters.PeakWorkingSetSize;
        // PagefileUsage: the private bytes (Wine fills it, not PrivateUsage).
        if (counters.PagefileUsage > peakPrivate) peakPrivate = counters.PagefileUsage;
      }
    } while (WaitForSingleObject(process.hProcess, 1) == WAIT_TIMEOUT);
  } else {
    WaitForSingleObject(process.hProcess, INFINITE);
  }
  QueryPerformanceCounter(&end);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  printf("%d %d %.6f %lu %lu %lu\n", index, round,
         (double)(end.QuadPart - start.QuadPart) / (double)frequency.QuadPart, code,
         (unsigned long)(peakWorkingSet / 1024), (unsigned long)(peakPrivate / 1024));
  fflush(stdout);
}

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  FILE* file = fopen(argv[1], "rb");
  if (!file) return 2;
  static char text[1 << 16];
  text[fread(text, 1, sizeof text - 1, file)] = 0;
  fclose(file);
  char* cursor = text;
  const char* temporary = NextLine(&cursor);
  const char* rounds = NextLine(&cursor);
  const char* mode = NextLine(&cursor);
  if (!temporary || !rounds || !mode) return 2;
  SetEnvironmentVariableA("TMP", temporary);
  SetEnvironmentVariableA("TEMP", temporary);
  char* commands[MaxCommands];
  int count = 0;
  for (char* line; count < MaxCommands && (line = NextLine(&cursor));) commands[count++] = line;
  const BOOL sampleMemory = strcmp(mode, "memory") == 0;
  for (int round = 0; round < atoi(rounds); ++round)
    for (int index = 0; index < count; ++index) {
      /* CreateProcessA may write into its command line: run a copy. */
      char copy[4096];
      strncpy(copy, commands[index], sizeof copy - 1);
      copy[sizeof copy - 1] = 0;
      Run(index, round, copy, sampleMemory);
    }
  return 0;
}
