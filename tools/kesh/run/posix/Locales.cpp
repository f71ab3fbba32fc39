// Private locales: localedef writes a locale into a temporary folder beside
// the final one, which then takes its place with one rename, so that a run
// never sees half a locale and two runs making the same one both succeed.

#include "tools/kesh/run/posix/Locales.h"

#include <errno.h>
#include <fcntl.h>
#include <locale.h>
#include <sys/file.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>

#include "tools/kesh/run/Run.h"
#include "tools/kesh/run/posix/RunWine.h"

namespace {

namespace fs = std::filesystem;

// glibc's locale sources, which Debian's "locales" package installs.
const char LocaleSources[] = "/usr/share/i18n/locales";
const char Charmaps[] = "/usr/share/i18n/charmaps";
constexpr int LocaledefLimitSeconds = 300;

bool SystemHas(const std::string& locale) {
  locale_t probe = newlocale(LC_ALL_MASK, locale.c_str(), nullptr);
  if (!probe) return false;
  freelocale(probe);
  return true;
}

// A folder localedef completed: the two categories Wine reads are there.
bool IsComplete(const fs::path& folder) {
  return fs::is_regular_file(folder / "LC_CTYPE") && fs::exists(folder / "LC_MESSAGES");
}

std::string CharmapOf(const std::string& locale) {
  const size_t dot = locale.find('.');
  const std::string charmap = dot == std::string::npos ? "UTF-8" : locale.substr(dot + 1);
  return charmap == "utf8" ? "UTF-8" : charmap;
}

// Refuses what localedef would fail on, naming the package that holds it.
void CheckSources(const std::string& source, const std::string& charmap) {
  const std::string sudo = SudoPrefix();
  if (!fs::exists(std::string(Charmaps) + "/" + charmap + ".gz") &&
      !fs::exists(std::string(Charmaps) + "/" + charmap))
    throw ERunFailure("making the locale " + source + "." + charmap + " needs the charmap " +
                      charmap + ", and there is none in " + Charmaps + "; on Debian: " + sudo +
                      "apt-get install locales");
  if (!fs::exists(std::string(LocaleSources) + "/" + source)) {
    if (!fs::exists(std::string(LocaleSources) + "/en_US"))
      throw ERunFailure("making the locale " + source + "." + charmap +
                        " needs glibc's locale sources, and " + LocaleSources +
                        " has none; on Debian: " + sudo + "apt-get install locales");
    throw ERunFailure("glibc has no locale " + source + " (no " + LocaleSources + "/" + source +
                      "): give --lang a language and territory it knows");
  }
}

// An exclusive lock on a folder itself, which leaves no lock file behind.
class TFolderLock {
public:
  explicit TFolderLock(const fs::path& folder)
      : Descriptor_(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    while (Descriptor_ >= 0 && flock(Descriptor_, LOCK_EX) != 0 && errno == EINTR) {
    }
    if (Descriptor_ < 0)
      throw ERunFailure("cannot lock the folder " + folder.string() + ": " + strerror(errno));
  }
  ~TFolderLock() { close(Descriptor_); }
  TFolderLock(const TFolderLock&) = delete;
  TFolderLock& operator=(const TFolderLock&) = delete;

private:
  int Descriptor_;
};

// A folder that removes itself with what it holds.
class TScratchFolder {
public:
  explicit TScratchFolder(const fs::path& parent) {
    std::string pattern = (parent / ".making-XXXXXX").string();
    if (!mkdtemp(&pattern[0]))
      throw ERunFailure("cannot make a folder in " + parent.string() + ": " + strerror(errno));
    Path = pattern;
  }
  ~TScratchFolder() {
    std::error_code ignored;
    fs::remove_all(Path, ignored);
  }
  TScratchFolder(const TScratchFolder&) = delete;
  TScratchFolder& operator=(const TScratchFolder&) = delete;

  fs::path Path;
};

void MakeLocale(const std::string& locale, const fs::path& folder, TRunGroup& group) {
  const std::string source = locale.substr(0, locale.find('.'));
  const std::string charmap = CharmapOf(locale);
  CheckSources(source, charmap);
  TScratchFolder scratch(folder);
  const fs::path made = scratch.Path / locale;
  std::vector<std::string> environment;
  if (const char* path = getenv("PATH")) environment.push_back(std::string("PATH=") + path);
  std::string why;
  // Status 1 is localedef's "written, with warnings" (a definition that is
  // not strictly ISO C); the files tell whether it wrote the locale.
  const int status = RunProcess({"localedef", "-i", source, "-f", charmap, made.string()},
                                environment, LocaledefLimitSeconds, why, group);
  if (status < 0 && why.find("No such file") != std::string::npos)
    throw ERunFailure("making the locale " + locale + " needs localedef, and there is none on "
                      "PATH; on Debian: " + SudoPrefix() + "apt-get install libc-bin");
  if (status < 0 || status > 1 || !IsComplete(made))
    throw ERunFailure("localedef could not make the locale " + locale +
                      (why.empty() ? " (exit status " + std::to_string(status) + ")" : ": " + why));
  // Another run may have put the same locale in place meanwhile: theirs stays.
  if (rename(made.c_str(), (folder / locale).c_str()) != 0 && !IsComplete(folder / locale))
    throw ERunFailure("cannot put the locale in " + (folder / locale).string() + ": " +
                      strerror(errno));
}

}  // namespace

std::string PrivateLocaleFolder() {
  const char* cache = getenv("XDG_CACHE_HOME");
  if (cache && cache[0] == '/') return std::string(cache) + "/kesh/locales";
  const char* home = getenv("HOME");
  if (!home || home[0] != '/')
    throw ERunFailure("neither XDG_CACHE_HOME nor HOME names a folder for kesh's locales");
  return std::string(home) + "/.cache/kesh/locales";
}

TRunLocale LocaleForRun(const std::string& locale, bool quiet, TRunGroup& group) {
  // glibc follows the caller's LOCPATH too: Wine, which gets it, then finds
  // the same locale.
  const char* callers = getenv("LOCPATH");
  if (SystemHas(locale)) return {locale, callers ? callers : ""};
  // C.UTF-8, which every glibc system has, is what Wine runs as English
  // (United States) with code page 1252.
  if (locale == "en_US.UTF-8") return {"C.UTF-8", ""};
  const fs::path folder = PrivateLocaleFolder();
  if (IsComplete(folder / locale)) return {locale, folder.string()};
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) throw ERunFailure("cannot make the folder " + folder.string() + ": " + error.message());
  // Parallel runs of one language (kesh review's) wait for the first to
  // make it, and find it made.
  const TFolderLock lock(folder);
  if (!IsComplete(folder / locale)) {
    MakeLocale(locale, folder, group);
    if (!quiet)
      std::cerr << "kesh: made the locale " + locale + ", which this system lacks, in " +
                       (folder / locale).string() + " with localedef (once); Wine runs with " +
                       "LOCPATH=" + folder.string() + "\n";
  }
  return {locale, folder.string()};
}
