// kesh run's pictures of the boxes: a private X display (Xvfb) for the
// run's own Wine desktop, which draws with the X11 driver while the
// prefix stays on the null one; the check that the run's language has a
// font; the PNG files made from keshrun's pixel rows. Linux only
// (run/posix/Screenshots.cpp). TPrivateDisplay and PrepareScreenshots
// raise ERunFailure (run/Run.h); the rest report faults as texts.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "tools/kesh/run/Run.h"
#include "tools/kesh/run/posix/RunWine.h"

// The screen of the private display and of the run's desktop on it.
constexpr uint32_t DesktopWidth = 1024;
constexpr uint32_t DesktopHeight = 768;

// An Xvfb server on a display number of its own, in the run's process
// group, ended with its owner. Only clients that present its
// MIT-MAGIC-COOKIE-1 may connect: the cookie is in the authority file
// (mode 0600) given to the constructor, for XAUTHORITY.
class TPrivateDisplay {
public:
  // Raises ERunFailure naming the package when Xvfb is not installed, or
  // with the reason when it does not start or the file cannot be written.
  TPrivateDisplay(const std::string& authority, TRunGroup& group);
  ~TPrivateDisplay();
  TPrivateDisplay(const TPrivateDisplay&) = delete;
  TPrivateDisplay& operator=(const TPrivateDisplay&) = delete;

  const std::string& Name() const { return Name_; }   // ":N", for DISPLAY

private:
  pid_t Server_ = -1;
  std::string Name_;
};

// For the Linux locale of a run ("ja_JP.UTF-8"): empty when fontconfig
// knows a font for its language, else a warning that names the Debian
// packages that have one (the pictures would show empty squares).
std::string MissingFontWarning(const std::string& locale);

// "ja_JP.UTF-8" to "ja-JP"; the C locale is the runs' English, "en-US".
std::string LanguageNameOfLocale(const std::string& locale);

// Writes the picture at `raw` (width x height top-down rows of blue, green,
// red and an unused byte, as keshrun writes them) as an 8-bit RGB PNG at
// `png`; a file there is replaced only by a complete one, and a symbolic
// link there is left as it is, unfollowed. Returns the reason it failed,
// or an empty text.
std::string WritePng(const std::string& raw, uint32_t width, uint32_t height,
                     const std::string& png);

// Puts the fonts that Wine draws a caption's buttons with (Marlett) into
// the prefix's Fonts folder, from Wine's own fonts, unless they are there:
// without them the buttons show letters. A font that cannot be found or
// copied is a warning naming the package.
void ProvideCaptionFonts(const std::string& wine, const std::string& prefix, TRunReport& report);

// Starts the display in `group` and makes `command` ({wine, helper, job}) start the
// helper (`helperWindowsPath`) on a Wine desktop of the run's own, named
// after `folder` (the run's folder), with the X11 driver, so that the
// prefix's other runs keep the null driver it is set to; the display's
// authority file is `folder`/xauth; makes the pictures folder in `folder`
// and DIR; adds a missing font's warning.
std::unique_ptr<TPrivateDisplay> PrepareScreenshots(const TRunOptions& options,
                                                    const std::string& folder,
                                                    const std::string& helperWindowsPath,
                                                    std::vector<std::string>& command,
                                                    std::vector<std::string>& environment,
                                                    TRunReport& report, TRunGroup& group);

// The PNG of each picture in `taken`, named INSTALLER-LANGUAGE-N.png after
// the installer's file name, the run's language and the box's number, so
// that the runs of several languages can share a folder; a picture that
// could not be made is a warning.
void WritePictures(const TRunOptions& options, const std::string& taken,
                   const std::vector<TPictureTaken>& pictures, TRunReport& report);
