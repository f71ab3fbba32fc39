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

// What a command of an install hint starts with: "sudo " for a user,
// nothing for root, who needs none (and has none in a container).
std::string SudoPrefix();

// $XDG_CACHE_HOME/kesh/wineprefix-ARCH (~/.cache when XDG_CACHE_HOME is
// unset or not absolute).
std::string DefaultPrefix(const std::string& arch);

class TRunGroup;

// Makes a headless prefix of `arch` at `prefix` unless one is ready there
// (marked by .kesh-ready); parallel runs wait for the one that makes it.
// Raises ERunFailure for a prefix of the other arch or a failed creation.
// `announce` tells the user that the first run takes longer.
void PreparePrefix(const std::string& wine, const std::string& prefix, const std::string& arch,
                   bool announce, TRunGroup& group);

// Whether a variable of kesh's environment reaches the run: PATH, HOME,
// USER, LOGNAME, TMPDIR and Wine's WINEDEBUG, WINEDLLOVERRIDES, WINESERVER,
// WINELOADER and WINEDLLPATH; nothing else.
bool PassedToWine(const std::string& name);

// The environment of a run's Wine processes: the variables of this one's
// that PassedToWine keeps, with the prefix, the locale and Wine's own
// logging off unless WINEDEBUG says otherwise.
std::vector<std::string> WineEnvironment(const std::string& prefix, const std::string& locale);

// The process group of a run's processes, apart from kesh's own, so that a
// signal for kesh's group (a terminal's Ctrl-C, a CI job's cancel) reaches
// kesh alone, which ends the run in order. A watchdog leads the group: when
// kesh ends without letting it go, SIGKILL included, it kills the group.
// Raises ERunFailure when the watchdog cannot be started.
class TRunGroup {
public:
  TRunGroup();
  // Lets the watchdog go: what the run leaves in the group (the prefix's
  // services and desktop, shared with other runs) runs on.
  ~TRunGroup();
  TRunGroup(const TRunGroup&) = delete;
  TRunGroup& operator=(const TRunGroup&) = delete;

  pid_t Id() const { return Watchdog_; }
  // SIGKILL for every process of the group, the watchdog among them.
  void KillAll();

private:
  pid_t Watchdog_ = -1;
  int Leash_ = -1;   // kesh's end of the socket: closed without a word, the group is killed
};

// SIGINT and SIGTERM, caught while the owner lives (the earlier handling
// back after it): the run ends as at its timeout instead of with kesh.
class TInterruptCatch {
public:
  TInterruptCatch();
  ~TInterruptCatch();
  TInterruptCatch(const TInterruptCatch&) = delete;
  TInterruptCatch& operator=(const TInterruptCatch&) = delete;

  // The last signal caught, or 0; how many were.
  static int Signal();
  static int Count();
  // "SIGINT" or "SIGTERM".
  static std::string SignalName();
};

// Starts `argv` (its program found on PATH) with `environment` (NAME=VALUE
// entries, null-terminated) in `group` and the standard handles on
// /dev/null (Wine's services and desktop inherit them and outlive the
// command); the child inherits the other descriptors without
// close-on-exec. Returns posix_spawn's error number, 0 once `child` runs.
// `handed`, unless -1, becomes the child's descriptor HandedDescriptor, its
// only copy without close-on-exec.
constexpr int HandedDescriptor = 3;
int StartQuietly(const std::vector<std::string>& argv, char* const environment[], TRunGroup& group,
                 pid_t& child, int handed = -1);

// What RunProcess does when kesh is interrupted while it waits.
enum class TOnInterrupt {
  Kill,     // end the command at once
  Cancel,   // create `cancelFile`, which the command polls, and wait for it to end
};

// Runs `argv` with `environment` through StartQuietly; kills it after
// `limitSeconds`, or as `onInterrupt` says when a signal is caught (a
// second one kills the group). Returns the
// exit status, or -1 when it was killed or could not be started (`why`
// says which; empty when a cancel let it end by itself).
int RunProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
               int limitSeconds, std::string& why, TRunGroup& group,
               TOnInterrupt onInterrupt = TOnInterrupt::Kill, const std::string& cancelFile = "");
