// Pictures of a message box as the user sees it: the box window's own
// pixels (frame, caption, icon, text and buttons) copied from its window DC
// once two copies in a row agree, and written as bare pixel rows for kesh,
// which knows the size from the log.
#pragma once

#include <string>
#include <vector>

#include "support/Win32.h"

struct TBoxPicture {
  LONG Width = 0;                      // of the box's window rectangle
  LONG Height = 0;
  std::vector<unsigned char> Pixels;   // top-down rows of blue, green, red, unused bytes
};

// Copies the box; NO_ERROR, or the Windows error of the step that failed.
DWORD TakeBoxPicture(HWND box, TBoxPicture& picture);

// Writes the pixels, and nothing else, to a new file at `path` (UTF-8);
// NO_ERROR, or the Windows error of the step that failed (a partly written
// file is removed).
DWORD WriteBoxPicture(const TBoxPicture& picture, const std::string& path);
