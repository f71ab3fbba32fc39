// Wine for kesh run: finding it, the prefixes made on first use and reused
// after, and running a Wine process with no pipe of ours. Raises
// ERunFailure with the reason, and with what to install where Wine is
// missing.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// The wine command on PATH; for "win64" also its 64-bit half. Raises
// ERunFailure naming the Debian packages when either is missing.
std::string FindWine(const std::string& arch);

// $XDG_CACHE_HOME/kesh/wineprefix-ARCH (~/.cache when XDG_CACHE_HOME is
// unset or not absolute).
std::string DefaultPrefix(const std::string& arch);

// Makes a headless prefix of `arch` at `prefix` unless one is ready there
// (marked by .kesh-ready); parallel runs wait for the one that makes it.
// Raises ERunFailure for a prefix of the other arch or a failed creation.
// `announce` tells the user that the first run takes longer.
void PreparePrefix(const std::string& wine, const std::string& prefix, const std::string& arch,
                   bool announce);

// Whether a variable of kesh's environment reaches the run: PATH, HOME,
// USER, LOGNAME, TMPDIR and Wine's WINEDEBUG, WINEDLLOVERRIDES, WINESERVER,
// WINELOADER and WINEDLLPATH; nothing else.
bool PassedToWine(const std::string& name);

// The environment of a run's Wine processes: the variables of this one's
// that PassedToWine keeps, with the prefix, the locale and Wine's own
// logging off unless WINEDEBUG says otherwise.
std::vector<std::string> WineEnvironment(const std::string& prefix, const std::string& locale);

// Starts `argv` (its program found on PATH) with `environment` (NAME=VALUE
// entries, null-terminated) and the standard handles on /dev/null; the
// child inherits the other descriptors without close-on-exec. Returns
// posix_spawn's error number, 0 once `child` runs.
int StartQuietly(const std::vector<std::string>& argv, char* const environment[], pid_t& child);

// Runs `argv` with `environment` and the standard handles on /dev/null
// (Wine's services and desktop inherit them and outlive the command);
// kills it after `limitSeconds`. Returns the exit status, or -1 when it
// was killed or could not be started (`why` says which).
int RunProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
               int limitSeconds, std::string& why);
