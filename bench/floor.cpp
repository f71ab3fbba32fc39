/* The floor program: what every loader of this design must do, without the
   decoding. Loads shell32 by full path, starts the version 6 common
   controls, makes a hidden STATIC window, reads the program from the file
   named on its command line, writes it into a new directory under %TEMP%,
   runs it, waits, deletes both and exits with the program's exit code. */

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The program's path: the command line after the floor's own name. */
static const char* ProgramArgument(const char* line) {
  if (*line == '"') {
    ++line;
    while (*line && *line != '"') ++line;
    if (*line) ++line;
  } else {
    while (*line && *line != ' ') ++line;
  }
  while (*line == ' ') ++line;
  return line;
}

static void LoadShell32() {
  char path[MAX_PATH + 16];
  const UINT length = GetSystemDirectoryA(path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return;
  strcpy(path + length, "\\shell32.dll");
  LoadLibraryA(path);
}

static void InitCommonControlsAtRunTime() {
  const HMODULE controls = LoadLibraryA("comctl32.dll");
  if (!controls) return;
  using TInit = void(WINAPI*)();
  const auto init = reinterpret_cast<TInit>(
      reinterpret_cast<void*>(GetProcAddress(controls, "InitCommonControls")));
  if (init) init();
}

/* The whole file in one allocation and one read; NULL on any failure. */
static BYTE* ReadWholeFile(const char* path, DWORD* size) {
  const HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
  if (file == INVALID_HANDLE_VALUE) return NULL;
  *size = GetFileSize(file, NULL);
  BYTE* bytes = static_cast<BYTE*>(malloc(*size ? *size : 1));
  DWORD read = 0;
  if (bytes && !(ReadFile(file, bytes, *size, &read, NULL) && read == *size)) {
    free(bytes);
    bytes = NULL;
  }
  CloseHandle(file);
  return bytes;
}

/* A new directory fl-XXXXX.tmp under the temporary directory. */
static BOOL MakeNewDirectory(char* directory) {
  char temporary[MAX_PATH];
  if (!GetTempPathA(MAX_PATH, temporary)) return FALSE;
  DWORD seed = GetTickCount() ^ GetCurrentProcessId();
  for (int attempt = 0; attempt < 1000; ++attempt) {
    seed = seed * 1103515245u + 12345u;
    snprintf(directory, MAX_PATH, "%sfl-%05lX.tmp", temporary, (unsigned long)(seed >> 12) & 0xFFFFF);
    if (CreateDirectoryA(directory, NULL)) return TRUE;
    if (GetLastError() != ERROR_ALREADY_EXISTS) return FALSE;
  }
  return FALSE;
}

static BOOL WriteNewFile(const char* path, const BYTE* bytes, DWORD size) {
  const HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, NULL, CREATE_NEW, 0, NULL);
  if (file == INVALID_HANDLE_VALUE) return FALSE;
  DWORD written = 0;
  const BOOL ok = WriteFile(file, bytes, size, &written, NULL) && written == size;
  return CloseHandle(file) && ok;
}

static DWORD RunAndWait(const char* path) {
  char commandLine[MAX_PATH + 3];
  snprintf(commandLine, sizeof commandLine, "\"%s\"", path);
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process;
  if (!CreateProcessA(path, commandLine, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process))
    return 1;
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return code;
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR unused, int show) {
  LoadShell32();
  InitCommonControlsAtRunTime();
  const HWND window = CreateWindowExA(0, "STATIC", "", 0, 0, 0, 0, 0, NULL, NULL, instance, NULL);
  if (!window) return 1;
  DWORD size = 0;
  BYTE* program = ReadWholeFile(ProgramArgument(GetCommandLineA()), &size);
  if (!program) return 1;
  char directory[MAX_PATH], path[MAX_PATH + 16];
  if (!MakeNewDirectory(directory)) return 1;
  snprintf(path, sizeof path, "%s\\fl-prog.tmp", directory);
  const BOOL written = WriteNewFile(path, program, size);
  free(program);
  const DWORD code = written ? RunAndWait(path) : 1;
  DeleteFileA(path);
  RemoveDirectoryA(directory);
  DestroyWindow(window);
  return (int)code;
}
