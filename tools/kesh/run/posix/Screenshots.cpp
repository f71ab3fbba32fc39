// The pieces of a screenshot run that are Linux's: Xvfb started with
// -displayfd (it picks a free display number and writes it to the pipe
// once it accepts clients), fontconfig asked for the run's language, and
// libpng's simplified writer for the pictures.

#include "tools/kesh/run/posix/Screenshots.h"

#include <errno.h>
#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <png.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "tools/kesh/files/FileSystem.h"
#include "tools/kesh/files/KeshFiles.h"
#include "tools/kesh/run/posix/RunWine.h"

extern char** environ;

namespace {

constexpr int StartLimitMilliseconds = 10000;
constexpr int EndLimitMilliseconds = 2000;
// keshrun copies no window larger than this.
constexpr uint32_t MostSide = 8192;

// Ends `server` (SIGTERM, then SIGKILL) and waits for it.
void EndServer(pid_t server) {
  kill(server, SIGTERM);
  for (int waited = 0; waited < EndLimitMilliseconds; waited += 10) {
    int status = 0;
    if (waitpid(server, &status, WNOHANG) != 0) return;
    struct timespec pause = {0, 10 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  kill(server, SIGKILL);
  waitpid(server, nullptr, 0);
}

// One entry of an X authority file: FamilyWild with no address and no
// display number, which Xlib offers to any display, and the cookie. Xvfb
// takes every entry of its -auth file whatever they name.
std::string AuthorityEntry(const std::string& cookie) {
  std::string entry = "\xFF\xFF";
  for (const std::string& field : {std::string(), std::string(), std::string("MIT-MAGIC-COOKIE-1"), cookie}) {
    entry.push_back(char(field.size() >> 8));
    entry.push_back(char(field.size() & 0xFF));
    entry += field;
  }
  return entry;
}

// A new file only this user can read: never one that is there already.
void WriteAuthority(const std::string& path) {
  char cookie[16];
  if (getrandom(cookie, sizeof cookie, 0) != ssize_t(sizeof cookie))
    throw ERunFailure(std::string("cannot make the display's cookie: ") + strerror(errno));
  const std::string entry = AuthorityEntry(std::string(cookie, sizeof cookie));
  const int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (descriptor < 0) throw ERunFailure(path + ": cannot create the display's cookie: " + strerror(errno));
  try {
    TFileHandle file = TFileHandle::Adopt(descriptor, path);
    file.WriteAll(entry.data(), entry.size());
    file.Close();
  } catch (const EFileFailure& failure) {
    throw ERunFailure(failure.what());
  }
}

// Xvfb from PATH, writing its display number to `displayDescriptor` (its
// descriptor HandedDescriptor); none there is ENOENT.
pid_t StartServer(int displayDescriptor, const std::string& authority, TRunGroup& group) {
  const std::string program = "Xvfb";
  const std::string descriptor = std::to_string(HandedDescriptor);
  const std::string screen =
      std::to_string(DesktopWidth) + "x" + std::to_string(DesktopHeight) + "x24";
  const std::vector<std::string> argv = {program, "-displayfd", descriptor, "-screen", "0", screen,
                                         "-nolisten", "tcp", "-auth", authority};
  pid_t server = -1;
  const int error = StartQuietly(argv, environ, group, server, displayDescriptor);
  if (error == ENOENT)
    throw ERunFailure("--screenshots needs Xvfb, and there is none on PATH; on Debian: " +
                      SudoPrefix() + "apt-get install xvfb");
  if (error != 0) throw ERunFailure("cannot start Xvfb: " + std::string(strerror(error)));
  return server;
}

// The display number Xvfb writes once it is ready; empty when it ended or
// took too long.
std::string ReadDisplayNumber(int descriptor) {
  std::string number;
  const time_t deadline = time(nullptr) + StartLimitMilliseconds / 1000;
  while (time(nullptr) <= deadline) {
    struct pollfd ready = {descriptor, POLLIN, 0};
    if (poll(&ready, 1, 100) < 0 && errno != EINTR) break;
    if (!(ready.revents & (POLLIN | POLLHUP))) continue;
    char buffer[16];
    const ssize_t count = read(descriptor, buffer, sizeof buffer);
    if (count <= 0) break;
    number.append(buffer, size_t(count));
    if (number.find('\n') != std::string::npos) {
      number.erase(number.find('\n'));
      return number.find_first_not_of("0123456789") == std::string::npos ? number : "";
    }
    if (number.size() > 8) break;
  }
  return std::string();
}

// The fontconfig name of the locale's language: "ja", "ru"; Chinese keeps
// its territory ("zh-cn", "zh-tw"), whose characters differ.
std::string FontLanguageOf(const std::string& locale) {
  std::string name = locale.substr(0, locale.find('.'));
  if (name == "C" || name == "POSIX") return "en";
  for (char& c : name) c = c == '_' ? '-' : char(tolower(static_cast<unsigned char>(c)));
  return name.rfind("zh-", 0) == 0 ? name : name.substr(0, name.find('-'));
}

bool FontconfigHasFontFor(const std::string& language) {
  FcConfig* config = FcInitLoadConfigAndFonts();
  if (!config) return true;   // nothing to say without fontconfig's own settings
  FcPattern* pattern = FcPatternCreate();
  FcLangSet* languages = FcLangSetCreate();
  FcLangSetAdd(languages, reinterpret_cast<const FcChar8*>(language.c_str()));
  FcPatternAddLangSet(pattern, FC_LANG, languages);
  FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
  FcFontSet* fonts = FcFontList(config, pattern, objects);
  const bool found = fonts && fonts->nfont > 0;
  if (fonts) FcFontSetDestroy(fonts);
  FcObjectSetDestroy(objects);
  FcLangSetDestroy(languages);
  FcPatternDestroy(pattern);
  FcConfigDestroy(config);
  return found;
}

std::string PackagesFor(const std::string& language) {
  if (language == "ja" || language == "ko" || language.rfind("zh", 0) == 0)
    return "fonts-wqy-microhei or fonts-noto-cjk";
  return "fonts-noto-core";
}

// Wine's fonts folder: share/wine/fonts beside the folders above the real
// wine program (/usr/lib/wine/wine, /opt/wine-stable/bin/wine), or Debian's.
std::filesystem::path WineFontsFolder(const std::string& wine) {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::path folder = fs::canonical(wine, error).parent_path();
  for (int up = 0; !error && up < 3 && !folder.empty(); ++up, folder = folder.parent_path())
    if (fs::is_directory(folder / "share/wine/fonts")) return folder / "share/wine/fonts";
  return "/usr/share/wine/fonts";
}

struct TFileCloser {
  void operator()(FILE* file) const { fclose(file); }
};

}  // namespace

TPrivateDisplay::TPrivateDisplay(const std::string& authority, TRunGroup& group) {
  WriteAuthority(authority);
  int pipeEnds[2];
  if (pipe2(pipeEnds, O_CLOEXEC) != 0) throw ERunFailure(std::string("pipe: ") + strerror(errno));
  const TFileHandle reading = TFileHandle::Adopt(pipeEnds[0], "Xvfb's display pipe");
  const TFileHandle writing = TFileHandle::Adopt(pipeEnds[1], "Xvfb's display pipe");
  const int writingEnd = int(writing.Native());
  Server_ = StartServer(writingEnd, authority, group);
  const std::string number = ReadDisplayNumber(int(reading.Native()));
  if (number.empty()) {
    EndServer(Server_);
    throw ERunFailure("Xvfb did not start a display within " +
                      std::to_string(StartLimitMilliseconds / 1000) + " seconds");
  }
  Name_ = ":" + number;
}

TPrivateDisplay::~TPrivateDisplay() {
  if (Server_ > 0) EndServer(Server_);
}

std::string MissingFontWarning(const std::string& locale) {
  const std::string language = FontLanguageOf(locale);
  if (FontconfigHasFontFor(language)) return std::string();
  return "no font here has the letters of the language " + language +
         ": its pictures show empty squares in their place; on Debian: " + SudoPrefix() +
         "apt-get install " +
         PackagesFor(language);
}

std::string LanguageNameOfLocale(const std::string& locale) {
  std::string name = locale.substr(0, locale.find('.'));
  if (name == "C" || name == "POSIX") return "en-US";
  for (char& c : name)
    if (c == '_') c = '-';
  return name;
}

std::string WritePng(const std::string& raw, uint32_t width, uint32_t height,
                     const std::string& png) {
  if (width == 0 || height == 0 || width > MostSide || height > MostSide)
    return "a picture of " + std::to_string(width) + "x" + std::to_string(height) + " pixels";
  const size_t size = size_t(width) * height * 4;
  std::unique_ptr<FILE, TFileCloser> file(fopen(raw.c_str(), "rb"));
  struct stat status;
  if (!file || fstat(fileno(file.get()), &status) != 0) return raw + ": " + strerror(errno);
  if (uint64_t(status.st_size) != size)
    return raw + " holds " + std::to_string(status.st_size) + " bytes, not the " +
           std::to_string(size) + " of its size";
  std::vector<unsigned char> pixels(size);
  if (fread(pixels.data(), 1, size, file.get()) != size) return raw + ": cannot read it";
  std::vector<unsigned char> rows(size_t(width) * height * 3);
  for (size_t i = 0, j = 0; i < size; i += 4, j += 3) {
    rows[j] = pixels[i + 2];
    rows[j + 1] = pixels[i + 1];
    rows[j + 2] = pixels[i];
  }
  png_image image;
  memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGB;
  // Encoded in memory and written through kesh's file seam: libpng's own
  // writer opens a fixed name, through whatever link another user put there.
  png_alloc_size_t encodedSize = 0;
  if (!png_image_write_to_memory(&image, nullptr, &encodedSize, 0, rows.data(), 0, nullptr))
    return png + ": " + image.message;
  std::vector<uint8_t> encoded(encodedSize);
  if (!png_image_write_to_memory(&image, encoded.data(), &encodedSize, 0, rows.data(), 0, nullptr))
    return png + ": " + image.message;
  // A link under the picture's name is someone's pointer to a file of their
  // choice: it is neither followed nor replaced.
  const std::optional<TFileIdentity> named = IdentityOfName(png);
  if (named && IdentityOf(png) != named)
    return png + " is a symbolic link: no picture is written through it, and it is left as it is";
  try {
    WriteFileReplacing(png, encoded.data(), encodedSize, false);
  } catch (const EFileFailure& failure) {
    return failure.what();
  }
  return std::string();
}

void ProvideCaptionFonts(const std::string& wine, const std::string& prefix, TRunReport& report) {
  namespace fs = std::filesystem;
  // Wine's non-client drawing asks for Marlett by name, and a prefix made by
  // wineboot gets no copy of it: Wine then falls back to a text font, where
  // the close button's glyph "r" is the letter.
  static const char* const Needed[] = {"marlett.ttf"};
  const fs::path fonts = fs::path(prefix) / "drive_c/windows/Fonts";
  const fs::path source = WineFontsFolder(wine);
  for (const char* name : Needed) {
    if (fs::exists(fonts / name)) continue;
    std::error_code error;
    fs::create_directories(fonts, error);
    const fs::path part = fonts / (std::string(name) + ".part");
    if (!error) fs::copy_file(source / name, part, fs::copy_options::overwrite_existing, error);
    if (!error) fs::rename(part, fonts / name, error);
    if (error) {
      const std::string why = error.message();
      fs::remove(part, error);
      report.Warnings.push_back("no " + std::string(name) + " for the prefix (" +
                                (source / name).string() + " could not be copied: " + why +
                                "): the caption's buttons show letters; on Debian: " +
                                SudoPrefix() + "apt-get install fonts-wine");
    }
  }
}

std::unique_ptr<TPrivateDisplay> PrepareScreenshots(const TRunOptions& options,
                                                    const std::string& folder,
                                                    const std::string& helperWindowsPath,
                                                    std::vector<std::string>& command,
                                                    std::vector<std::string>& environment,
                                                    TRunReport& report, TRunGroup& group) {
  namespace fs = std::filesystem;
  // The display first: without Xvfb the run leaves no folder behind.
  const std::string authority = folder + "/xauth";
  auto display = std::make_unique<TPrivateDisplay>(authority, group);
  std::error_code error;
  fs::create_directories(options.Screenshots, error);
  if (error) throw ERunFailure("cannot make the folder " + options.Screenshots + ": " + error.message());
  fs::create_directory(folder + "/pictures");
  const std::string warning = MissingFontWarning(options.Locale);
  if (!warning.empty()) report.Warnings.push_back(warning);
  environment.push_back("DISPLAY=" + display->Name());
  environment.push_back("XAUTHORITY=" + authority);
  const std::string desktop = "/desktop=kesh-" + fs::path(folder).filename().string() + "," +
                              std::to_string(DesktopWidth) + "x" + std::to_string(DesktopHeight) +
                              ",x11";
  command = {command[0], "explorer", desktop, helperWindowsPath, command[2]};
  return display;
}

void WritePictures(const TRunOptions& options, const std::string& taken,
                   const std::vector<TPictureTaken>& pictures, TRunReport& report) {
  namespace fs = std::filesystem;
  const std::string stem = fs::path(options.Installer).stem().string() + "-" +
                           LanguageNameOfLocale(options.Locale) + "-";
  for (const TPictureTaken& picture : pictures) {
    const std::string number = std::to_string(picture.Box + 1);
    const std::string png = (fs::path(options.Screenshots) / (stem + number + ".png")).string();
    const std::string why =
        picture.Error ? "Windows error " + std::to_string(picture.Error)
                      : WritePng(taken + "/" + picture.Raw, picture.Width, picture.Height, png);
    if (why.empty())
      report.Boxes[picture.Box].Screenshot = png;
    else
      report.Warnings.push_back("no picture of box " + number + ": " + why);
  }
}
