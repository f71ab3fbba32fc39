// The common-controls start-up: InitCommonControls once, before the main
// sequence, so the manifest's version 6 controls are used for every box.
#pragma once

void InitXPTheme();
