/* The planted library of the planting tests: copied under the names of the
   system's libraries beside an installer. Whatever process loads a copy
   writes "<copy>.<process id>.loaded" next to it, holding the process's
   image path and the copy's own path, one to a line; it exports nothing.
   Built without the C runtime: it imports kernel32 alone. */

#include <windows.h>

static void AppendText(char* out, DWORD* length, DWORD capacity, const char* text) {
  while (*text && *length < capacity) out[(*length)++] = *text++;
}

static void AppendNumber(char* out, DWORD* length, DWORD capacity, DWORD value) {
  char digits[10];
  int count = 0;
  do {
    digits[count++] = (char)('0' + value % 10);
    value /= 10;
  } while (value);
  while (count && *length < capacity) out[(*length)++] = digits[--count];
}

static void WriteMarker(HINSTANCE self) {
  char own[MAX_PATH];
  char image[MAX_PATH];
  char marker[MAX_PATH + 32];
  char content[2 * MAX_PATH + 2];
  const DWORD ownLength = GetModuleFileNameA(self, own, MAX_PATH);
  const DWORD imageLength = GetModuleFileNameA(NULL, image, MAX_PATH);
  DWORD markerLength = 0;
  DWORD contentLength = 0;
  HANDLE file;
  DWORD written;
  if (!ownLength || ownLength >= MAX_PATH) return;
  own[ownLength] = 0;
  image[imageLength < MAX_PATH ? imageLength : 0] = 0;
  AppendText(marker, &markerLength, sizeof marker - 1, own);
  AppendText(marker, &markerLength, sizeof marker - 1, ".");
  AppendNumber(marker, &markerLength, sizeof marker - 1, GetCurrentProcessId());
  AppendText(marker, &markerLength, sizeof marker - 1, ".loaded");
  marker[markerLength] = 0;
  AppendText(content, &contentLength, sizeof content, image);
  AppendText(content, &contentLength, sizeof content, "\n");
  AppendText(content, &contentLength, sizeof content, own);
  file = CreateFileA(marker, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) return;
  WriteFile(file, content, contentLength, &written, NULL);
  CloseHandle(file);
}

/* The entry point itself: there is no C runtime to call a DllMain. */
BOOL WINAPI PlantedEntry(HINSTANCE self, DWORD reason, LPVOID reserved) {
  (void)reserved;
  if (reason == DLL_PROCESS_ATTACH) WriteMarker(self);
  return TRUE;
}
