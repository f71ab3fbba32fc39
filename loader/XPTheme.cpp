// The common-controls start-up.

#include "loader/XPTheme.h"

#include "support/Win32.h"

#include <commctrl.h>

void InitXPTheme() { InitCommonControls(); }
