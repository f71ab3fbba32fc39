// The common-controls start-up: comctl32 loaded at run time, once the DLL
// search path is restricted, and its InitCommonControls called once.

#include "loader/XPTheme.h"

#include "support/Win32.h"

void InitXPTheme() {
  // By name, so that the manifest's side-by-side version 6 is the one
  // loaded; never freed: the boxes use it for the whole run.
  using TInitCommonControls = void(WINAPI*)();
  const auto initCommonControls =
      FindProcedure<TInitCommonControls>(LoadLibraryA("comctl32.dll"), "InitCommonControls");
  if (initCommonControls) initCommonControls();
}
