// A program that only shows message boxes, for testing the runner itself.
// Each parameter is one step: "box:STYLE:CAPTIONHEX:TEXTHEX" ("-" for no
// caption), "sleep:MS" or "hang". The exit code holds the answers, 4 bits each.

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "support/Win32.h"
#include "tools/HexText.h"

namespace {

// "box:STYLE:CAPTION:TEXT"; returns the answer.
int ShowBox(const char* description) {
  char* rest = nullptr;
  const UINT style = UINT(strtoul(description, &rest, 16));
  if (*rest != ':') return -1;
  const char* caption = rest + 1;
  const char* text = strchr(caption, ':');
  if (!text) return -1;
  const bool noCaption = strncmp(caption, "-:", 2) == 0;
  std::string captionBytes, textBytes;
  if ((!noCaption && !BytesOfHex(caption, size_t(text - caption), captionBytes)) ||
      !BytesOfHex(text + 1, strlen(text + 1), textBytes))
    return -1;
  return MessageBoxA(nullptr, textBytes.c_str(), noCaption ? nullptr : captionBytes.c_str(), style);
}

}  // namespace

int main(int argc, char** argv) {
  int code = 0;
  int shift = 0;
  for (int i = 1; i < argc; ++i) {
    if (strncmp(argv[i], "box:", 4) == 0) {
      const int answer = ShowBox(argv[i] + 4);
      code |= (answer & 15) << shift;
      shift += 4;
    } else if (strncmp(argv[i], "sleep:", 6) == 0) {
      Sleep(DWORD(strtoul(argv[i] + 6, nullptr, 10)));
    } else if (strcmp(argv[i], "hang") == 0) {
      Sleep(INFINITE);
    } else {
      fprintf(stderr, "boxes: unknown step %s\n", argv[i]);
      return 255;
    }
  }
  return code;
}
