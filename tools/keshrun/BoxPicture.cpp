// Copying a box's pixels. Under Wine's X11 driver the box's window DC holds
// the whole box, its children's text and buttons included, whatever lies
// over it on the screen; under the null driver the same copy lacks the text
// and the button faces, so kesh takes pictures on a desktop of the X11
// driver only.

#include "tools/keshrun/BoxPicture.h"

#include <string.h>

#include "tools/keshrun/WideText.h"

namespace {

// A box that has just become visible may still be painting: copies are
// taken this far apart until two agree.
constexpr DWORD SettleMilliseconds = 40;
constexpr int MostCopies = 25;
// Larger than any screen the run's desktop has.
constexpr LONG MostSide = 8192;

// A window's DC is released through its window: the owner keeps both.
struct TWindowDC {
  HWND Window;
  HDC DC;
  bool operator!=(const TWindowDC& other) const { return DC != other.DC; }
};

struct WindowDCTraits {
  using Type = TWindowDC;
  static Type Empty() { return TWindowDC{nullptr, nullptr}; }
  static void Close(Type value) { ReleaseDC(value.Window, value.DC); }
};

struct MemoryDCTraits {
  using Type = HDC;
  static Type Empty() { return nullptr; }
  static void Close(Type value) { DeleteDC(value); }
};

struct BitmapTraits {
  using Type = HBITMAP;
  static Type Empty() { return nullptr; }
  static void Close(Type value) { DeleteObject(value); }
};

using TUniqueWindowDC = TUniqueHandle<WindowDCTraits>;
using TUniqueMemoryDC = TUniqueHandle<MemoryDCTraits>;
using TUniqueBitmap = TUniqueHandle<BitmapTraits>;

// The last error of a call that failed. GDI calls need not set one, and a
// failure must never read as NO_ERROR: `unset` stands in then.
DWORD ErrorOfFailure(DWORD unset) {
  const DWORD error = GetLastError();
  return error != NO_ERROR ? error : unset;
}

// One copy of the window's pixels into a 32-bit top-down DIB section.
DWORD CopyOnce(HWND box, LONG width, LONG height, std::vector<unsigned char>& pixels) {
  const TUniqueWindowDC source(TWindowDC{box, GetWindowDC(box)});
  if (!source.Valid()) return ErrorOfFailure(ERROR_INVALID_WINDOW_HANDLE);
  const TUniqueMemoryDC target(CreateCompatibleDC(nullptr));
  if (!target.Valid()) return ErrorOfFailure(ERROR_NOT_ENOUGH_MEMORY);
  BITMAPINFO info;
  memset(&info, 0, sizeof info);
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  const TUniqueBitmap bitmap(CreateDIBSection(target.Get(), &info, DIB_RGB_COLORS, &bits, nullptr, 0));
  if (!bitmap.Valid() || !bits) return ErrorOfFailure(ERROR_NOT_ENOUGH_MEMORY);
  const HGDIOBJ previous = SelectObject(target.Get(), bitmap.Get());
  // A right-to-left box's window DC is mirrored, and a copy from it would
  // be the mirror image of the screen: without the layout it gives the
  // pixels as they are shown.
  SetLayout(source.Get().DC, 0);
  const BOOL copied = BitBlt(target.Get(), 0, 0, width, height, source.Get().DC, 0, 0, SRCCOPY);
  const DWORD error = copied ? NO_ERROR : ErrorOfFailure(ERROR_INVALID_HANDLE);
  GdiFlush();
  SelectObject(target.Get(), previous);
  if (error != NO_ERROR) return error;
  const unsigned char* start = static_cast<const unsigned char*>(bits);
  pixels.assign(start, start + size_t(width) * size_t(height) * 4);
  return NO_ERROR;
}

}  // namespace

DWORD TakeBoxPicture(HWND box, TBoxPicture& picture) {
  RECT frame;
  if (!GetWindowRect(box, &frame)) return ErrorOfFailure(ERROR_INVALID_WINDOW_HANDLE);
  picture.Width = frame.right - frame.left;
  picture.Height = frame.bottom - frame.top;
  if (picture.Width <= 0 || picture.Height <= 0 || picture.Width > MostSide ||
      picture.Height > MostSide)
    return ERROR_INVALID_WINDOW_HANDLE;
  std::vector<unsigned char> previous;
  for (int copy = 0; copy < MostCopies; ++copy) {
    if (copy > 0) Sleep(SettleMilliseconds);
    const DWORD error = CopyOnce(box, picture.Width, picture.Height, picture.Pixels);
    if (error != NO_ERROR) return error;
    if (picture.Pixels == previous) return NO_ERROR;
    previous.swap(picture.Pixels);
  }
  // Still changing (an animation): the latest copy is the picture.
  picture.Pixels.swap(previous);
  return NO_ERROR;
}

DWORD WriteBoxPicture(const TBoxPicture& picture, const std::string& path) {
  std::wstring widePath;
  if (!WideOfUtf8(path, widePath)) return ERROR_NO_UNICODE_TRANSLATION;
  TUniqueFileHandle file(CreateFileW(widePath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) return GetLastError();
  DWORD written = 0;
  const BOOL ok = WriteFile(file.Get(), picture.Pixels.data(), DWORD(picture.Pixels.size()),
                            &written, nullptr);
  const DWORD error = ok ? ERROR_WRITE_FAULT : GetLastError();
  if (ok && written == picture.Pixels.size()) return NO_ERROR;
  file.Reset();
  DeleteFileW(widePath.c_str());
  return error;
}
