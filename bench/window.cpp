/* The smallest program that makes Wine start its desktop: one hidden
   STATIC window, destroyed at once, exit code 0. With --no-window it
   exits before the window, still importing user32 like any GUI program.
   bench/run.py --launch times both started from Linux, to tell what the
   desktop's start costs a `wine` command from what a loader does. */

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <string.h>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show) {
  if (strstr(commandLine, "--no-window")) return 0;
  const HWND window = CreateWindowExA(0, "STATIC", "", 0, 0, 0, 0, 0, NULL, NULL, instance, NULL);
  if (!window) return 1;
  DestroyWindow(window);
  return 0;
}
