// The common-controls start-up: InitCommonControls once, before the main
// sequence, so the manifest's version 6 controls are used for every box.
// comctl32 is no static import: it is not a KnownDLL, so it is loaded only
// after the DLL search path has been restricted.
#pragma once

void InitXPTheme();
