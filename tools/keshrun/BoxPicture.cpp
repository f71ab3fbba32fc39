// Copying a box's pixels. Under Wine's X11 driver the box's window DC holds
// the whole box, its children's text and buttons included, whatever lies
// over it on the screen; under the null driver the same copy lacks the text
// and the button faces, so kesh takes pictures on a desktop of the X11
// driver only.

#include "tools/keshrun/BoxPicture.h"

#include <string.h>

#include "tools/keshrun/RunLog.h"

namespace {

// A box that has just become visible may still be painting: copies are
// taken this far apart until two agree.
constexpr DWORD SettleMilliseconds = 40;
constexpr int MostCopies = 25;
// Larger than any screen the run's desktop has.
constexpr LONG MostSide = 8192;

// Runs a release step without changing the thread's last error, as the
// handle owners of support/Win32.h do: a copy that failed reports its own.
template <typename Release>
void KeepingLastError(Release release) {
  const DWORD error = GetLastError();
  release();
  SetLastError(error);
}

class TWindowDC {
public:
  explicit TWindowDC(HWND window) : Window_(window), DC_(GetWindowDC(window)) {}
  ~TWindowDC() {
    if (DC_) KeepingLastError([this] { ReleaseDC(Window_, DC_); });
  }
  TWindowDC(const TWindowDC&) = delete;
  TWindowDC& operator=(const TWindowDC&) = delete;
  HDC Get() const { return DC_; }

private:
  HWND Window_;
  HDC DC_;
};

class TMemoryDC {
public:
  TMemoryDC() : DC_(CreateCompatibleDC(nullptr)) {}
  ~TMemoryDC() {
    if (DC_) KeepingLastError([this] { DeleteDC(DC_); });
  }
  TMemoryDC(const TMemoryDC&) = delete;
  TMemoryDC& operator=(const TMemoryDC&) = delete;
  HDC Get() const { return DC_; }

private:
  HDC DC_;
};

class TBitmap {
public:
  explicit TBitmap(HBITMAP bitmap) : Bitmap_(bitmap) {}
  ~TBitmap() {
    if (Bitmap_) KeepingLastError([this] { DeleteObject(Bitmap_); });
  }
  TBitmap(const TBitmap&) = delete;
  TBitmap& operator=(const TBitmap&) = delete;
  HBITMAP Get() const { return Bitmap_; }

private:
  HBITMAP Bitmap_;
};

// One copy of the window's pixels into a 32-bit top-down DIB section.
bool CopyOnce(HWND box, LONG width, LONG height, std::vector<unsigned char>& pixels) {
  TWindowDC source(box);
  TMemoryDC target;
  if (!source.Get() || !target.Get()) return false;
  BITMAPINFO info;
  memset(&info, 0, sizeof info);
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  TBitmap bitmap(CreateDIBSection(target.Get(), &info, DIB_RGB_COLORS, &bits, nullptr, 0));
  if (!bitmap.Get() || !bits) return false;
  const HGDIOBJ previous = SelectObject(target.Get(), bitmap.Get());
  // A right-to-left box's window DC is mirrored, and a copy from it would
  // be the mirror image of the screen: without the layout it gives the
  // pixels as they are shown.
  SetLayout(source.Get(), 0);
  const BOOL copied = BitBlt(target.Get(), 0, 0, width, height, source.Get(), 0, 0, SRCCOPY);
  const DWORD error = GetLastError();
  GdiFlush();
  SelectObject(target.Get(), previous);
  if (!copied) {
    SetLastError(error);
    return false;
  }
  const unsigned char* start = static_cast<const unsigned char*>(bits);
  pixels.assign(start, start + size_t(width) * size_t(height) * 4);
  return true;
}

}  // namespace

bool TakeBoxPicture(HWND box, TBoxPicture& picture) {
  RECT frame;
  if (!GetWindowRect(box, &frame)) return false;
  picture.Width = frame.right - frame.left;
  picture.Height = frame.bottom - frame.top;
  if (picture.Width <= 0 || picture.Height <= 0 || picture.Width > MostSide ||
      picture.Height > MostSide) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  std::vector<unsigned char> previous;
  for (int copy = 0; copy < MostCopies; ++copy) {
    if (copy > 0) Sleep(SettleMilliseconds);
    if (!CopyOnce(box, picture.Width, picture.Height, picture.Pixels)) return false;
    if (picture.Pixels == previous) return true;
    previous.swap(picture.Pixels);
  }
  // Still changing (an animation): the latest copy is the picture.
  picture.Pixels.swap(previous);
  return true;
}

bool WriteBoxPicture(const TBoxPicture& picture, const std::string& path) {
  std::wstring widePath;
  if (!WideOfUtf8(path, widePath)) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return false;
  }
  TUniqueFileHandle file(CreateFileW(widePath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) return false;
  DWORD written = 0;
  const BOOL ok = WriteFile(file.Get(), picture.Pixels.data(), DWORD(picture.Pixels.size()),
                            &written, nullptr);
  const DWORD error = ok ? ERROR_WRITE_FAULT : GetLastError();
  if (ok && written == picture.Pixels.size()) return true;
  file.Reset();
  DeleteFileW(widePath.c_str());
  SetLastError(error);
  return false;
}
