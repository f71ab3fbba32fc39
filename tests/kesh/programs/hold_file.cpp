// hold_file PATH SECONDS: opens PATH as a program that works on it would
// (reading, shared for reading only), says "held" on stdout, and keeps it
// open for SECONDS or until it is ended. Windows only: for the tests of an
// output that another program has open.

#include <stdio.h>
#include <stdlib.h>

#include "support/Win32.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 2;
  const HANDLE file = CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  puts("held");
  fflush(stdout);
  Sleep(DWORD(_wtoi(argv[2])) * 1000);
  CloseHandle(file);
  return 0;
}
