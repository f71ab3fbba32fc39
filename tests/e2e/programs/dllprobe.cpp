// The planting tests' control: loads each library named on its command line
// by name alone, as any program that does not restrict its DLL search
// would, and exits with the count of names that did not load. It imports
// kernel32 and the C runtime only, so that no library is loaded before it
// asks for one. Usage: dllprobe NAME...

#include "support/Win32.h"

int main(int argc, char** argv) {
  int failed = 0;
  for (int i = 1; i < argc; ++i)
    if (!LoadLibraryA(argv[i])) ++failed;
  return failed;
}
