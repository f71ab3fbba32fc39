// The restart observer: a top-level window that logs WM_QUERYENDSESSION and
// WM_ENDSESSION, with what a watched directory still holds at that moment,
// and refuses, so that a restart in the test prefix stops with it. Once its
// window is up it says "ready" on its standard output.
// Usage: observer LOGFILE WATCHED_DIRECTORY [LIFETIME_MS]

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "JsonLines.h"
#include "support/Win32.h"

namespace {

constexpr UINT_PTR LifetimeTimer = 1;
constexpr UINT_PTR QuitTimer = 2;
constexpr UINT QuitDelayMilliseconds = 300;

FILE* Log = nullptr;
std::string WatchedDirectory;

void LogLine(const std::string& json) { WriteJsonLine(Log, json); }

// The names in the watched directory, as a JSON list of hex texts.
std::string WatchedEntries() {
  std::string list;
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((WatchedDirectory + "\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return "null";
  do {
    if (strcmp(found.cFileName, ".") == 0 || strcmp(found.cFileName, "..") == 0) continue;
    list += std::string(list.empty() ? "" : ",") + "\"" + HexOf(found.cFileName) + "\"";
  } while (FindNextFileA(search, &found));
  FindClose(search);
  return "[" + list + "]";
}

LRESULT CALLBACK ObserverProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_QUERYENDSESSION:
      LogLine("{\"event\":\"queryendsession\",\"lparam\":" + std::to_string(lParam) +
              ",\"entries\":" + WatchedEntries() + "}");
      // One refusal ends the sequence; then the observer leaves on its own.
      SetTimer(window, QuitTimer, QuitDelayMilliseconds, nullptr);
      return FALSE;
    case WM_ENDSESSION:
      LogLine("{\"event\":\"endsession\",\"ending\":" + std::to_string(wParam) + "}");
      return 0;
    case WM_TIMER:
      LogLine(std::string("{\"event\":\"") + (wParam == QuitTimer ? "done" : "lifetime") + "\"}");
      DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

HWND CreateObserverWindow(HINSTANCE instance) {
  WNDCLASSA windowClass;
  memset(&windowClass, 0, sizeof windowClass);
  windowClass.lpfnWndProc = ObserverProc;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = "KeshRestartObserver";
  if (!RegisterClassA(&windowClass)) return nullptr;
  return CreateWindowExA(0, windowClass.lpszClassName, "Kesh restart observer", WS_OVERLAPPED | WS_VISIBLE, 0,
                         0, 10, 10, nullptr, nullptr, instance, nullptr);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  if (__argc < 3) return 2;
  Log = fopen(__argv[1], "wb");
  if (!Log) return 2;
  WatchedDirectory = __argv[2];
  const UINT lifetime = __argc > 3 ? UINT(strtoul(__argv[3], nullptr, 10)) : 30000;
  HWND window = CreateObserverWindow(instance);
  if (!window) {
    LogLine("{\"event\":\"error\",\"code\":" + std::to_string(GetLastError()) + "}");
    return 1;
  }
  SetTimer(window, LifetimeTimer, lifetime, nullptr);
  LogLine("{\"event\":\"ready\",\"pid\":" + std::to_string(GetCurrentProcessId()) + "}");
  // A test that started it from Linux waits for this line on its pipe
  // instead of polling the log; a child of the stand-in has no output.
  HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD written;
  if (output && output != INVALID_HANDLE_VALUE) WriteFile(output, "ready\n", 6, &written, nullptr);
  MSG message;
  while (GetMessageA(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  fclose(Log);
  return 0;
}
