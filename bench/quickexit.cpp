/* A stand-in setup program that exits at once with code 0: no C runtime,
   so its start costs only what the system's own start of a GUI program
   costs. Padded copies (bytes appended) still run. */

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

extern "C" void WINAPI QuickExitStart() { ExitProcess(0); }
