// The Linux locale a Wine run follows: one the system has, or one kesh
// makes with localedef into a folder of its own cache, once, for Wine to
// find through LOCPATH. Raises ERunFailure (run/Run.h) naming the package
// that a missing tool is in.
#pragma once

#include <string>

struct TRunLocale {
  std::string Name;      // for LC_ALL and LANG: "he_IL.UTF-8", or C.UTF-8 for English
  std::string LocalePath;  // LOCPATH for the run; empty: glibc's own folders
};

// The folder of kesh's private locales: $XDG_CACHE_HOME/kesh/locales
// (~/.cache when XDG_CACHE_HOME is unset or not absolute).
std::string PrivateLocaleFolder();

// The locale for `locale` ("he_IL.UTF-8"): the system's (or that of the
// caller's own LOCPATH), else the private one, made first if need be with
// a line on stderr saying so unless `quiet`. Parallel callers may make the
// same locale at once: the first complete one stays.
class TRunGroup;
// localedef runs in the run's `group`.
TRunLocale LocaleForRun(const std::string& locale, bool quiet, TRunGroup& group);
