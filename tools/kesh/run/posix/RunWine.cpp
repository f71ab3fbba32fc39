// kesh run under Wine: Wine and its prefixes, and the run in a folder of
// its own under the prefix's drive C: (the job, the helper's log and the
// TMP the installer gets), removed again when the run is over. A prefix is
// made once with wineboot, switched to the null graphics driver (message
// boxes and windows then work without a display), and marked ready; the
// marker is the one the project's own test prefixes carry.

#include "tools/kesh/run/posix/RunWine.h"

#include <ctype.h>
#include <stdlib.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <mutex>

#include "tools/kesh/files/FileSystem.h"
#include "tools/kesh/run/posix/Locales.h"
#include "tools/kesh/run/Run.h"
#include "tools/kesh/run/posix/Screenshots.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

const char ReadyMarker[] = ".kesh-ready";
// A fresh prefix takes about 15 s (12 s for win32); wineboot has far longer than that.
constexpr int CreationLimitSeconds = 600;
// Wine's own start, and the end of a tree at the timeout, on top of the
// run's time limit.
constexpr int HelperGraceSeconds = 60;
// How long an interrupted run's helper has to end the tree and log it.
constexpr int CancelGraceSeconds = 20;
constexpr long WaitStepNanoseconds = 20 * 1000 * 1000;
// A run that sets a Windows version holds this lock in the prefix while
// keshrun may write or restore the journal (in the runs' folder, as
// C:\kesh-runs\windows-version.journal): a journal that the lock's new
// holder finds is a dead run's, never a live one's.
const char VersionLockName[] = ".kesh-windows-version.lock";
const char JournalName[] = "windows-version.journal";
// Held while a run removes the folders of dead runs and makes its own, whose
// lock file it then holds for its life.
const char RunsLockName[] = ".kesh-runs.lock";
const char RunLockName[] = "lock";

// The signal handler's only state: what was caught, for the waits to see.
volatile sig_atomic_t CaughtSignal = 0;
volatile sig_atomic_t CaughtCount = 0;

// The handling of the two signals before the catch, put back after it.
struct sigaction SavedInterrupt, SavedTerminate;
// The catches alive: kesh review's parallel runs each have one, and only
// the first installs the handlers and the last puts the earlier ones back.
std::mutex CatchesLock;
int Catches = 0;

void Catch(int signal) {
  CaughtSignal = signal;
  CaughtCount = CaughtCount + 1;
}

void Pause() {
  struct timespec pause = {0, WaitStepNanoseconds};
  nanosleep(&pause, nullptr);
}

// The watchdog's life after the fork: only calls that are safe there.
// Nothing of kesh's stays open in it (not the output that kesh's caller
// reads to its end, nor kesh's locks) but the leash, as descriptor 3.
[[noreturn]] void Watch(int leash) {
  setpgid(0, 0);
  if (leash != 3) dup2(leash, 3);
  close_range(0, 2, 0);
  close_range(4, ~0U, 0);
  char word = 0;
  ssize_t got;
  do got = read(3, &word, 1);
  while (got < 0 && errno == EINTR);
  if (got == 1 && word == 'd') _exit(0);
  kill(0, SIGKILL);
  _exit(1);
}

std::string OnPath(const std::string& name) {
  const char* path = getenv("PATH");
  std::string folders = path ? path : "";
  size_t start = 0;
  while (start <= folders.size()) {
    size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    const std::string folder = end > start ? folders.substr(start, end - start) : ".";
    const std::string candidate = folder + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return std::string();
}

std::string InstallHint(const std::string& arch) {
  const std::string sudo = SudoPrefix();
  return "; on Debian: " + sudo + "dpkg --add-architecture i386 && " + sudo + "apt-get update && " +
         sudo + "apt-get install wine wine32:i386" + std::string(arch == "win64" ? " wine64" : "");
}

bool IsSixtyFourBitPrefix(const std::string& prefix) {
  return fs::is_directory(prefix + "/drive_c/windows/syswow64");
}

// Holds an exclusive lock on a file beside the prefix while it lives.
class TPrefixLock {
public:
  explicit TPrefixLock(const std::string& path) {
    try {
      File_ = TFileHandle(path, TFileHandle::Mode::CreateWrite);
      File_.LockExclusive();
    } catch (const EFileFailure& failure) {
      throw ERunFailure(failure.what());
    }
  }

private:
  TFileHandle File_;
};

void RunOrFail(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
               const std::string& what, TRunGroup& group) {
  std::string why;
  const int status = RunProcess(argv, environment, CreationLimitSeconds, why, group);
  if (status != 0)
    throw ERunFailure(what + " failed" + (why.empty() ? " (exit status " + std::to_string(status) + ")" : ": " + why));
}

// wineboot makes the prefix, or completes one that an earlier, interrupted
// creation left: nothing there is removed.
void MakePrefix(const std::string& wine, const std::string& prefix, const std::string& arch,
                TRunGroup& group) {
  std::vector<std::string> environment = WineEnvironment(prefix, "C.UTF-8");
  environment.push_back("WINEARCH=" + arch);
  // No Mono and no Gecko: their installers would ask on a box of their own.
  environment.push_back("WINEDLLOVERRIDES=mscoree,mshtml=");
  const std::string folder = wine.substr(0, wine.rfind('/') + 1);
  RunOrFail({wine, "wineboot", "--init"}, environment, "making the Wine prefix " + prefix, group);
  RunOrFail({wine, "reg", "add", "HKCU\\Software\\Wine\\Drivers", "/v", "Graphics", "/d", "null", "/f"},
            environment, "choosing the null graphics driver in " + prefix, group);
  // The registry reaches its files once the prefix's server has ended.
  const std::string server = fs::exists(folder + "wineserver") ? folder + "wineserver" : "wineserver";
  std::string why;
  RunProcess({server, "-w"}, environment, CreationLimitSeconds, why, group);
  if (!fs::is_directory(prefix + "/drive_c") || IsSixtyFourBitPrefix(prefix) != (arch == "win64"))
    throw ERunFailure("making the Wine prefix " + prefix + " failed: it holds no " + arch + " system");
  try {
    TFileHandle(prefix + "/" + ReadyMarker, TFileHandle::Mode::CreateWrite).Close();
  } catch (const EFileFailure& failure) {
    throw ERunFailure(failure.what());
  }
}

// Whether the run that made the folder `run` has ended: it holds the
// folder's lock while it lives, and a folder without one is a run's that
// died before it could take it (folders are made under the runs' lock).
bool RunIsGone(const std::string& run) {
  const std::string lock = run + "/" + RunLockName;
  if (!FileExists(lock)) return true;
  try {
    TFileHandle file(lock, TFileHandle::Mode::Read);
    return file.TryLockExclusive();
  } catch (const EFileFailure&) {
    return false;
  }
}

// The folder of one run, removed with all it holds when the run is over;
// the folders of runs that died (kesh killed, a CI job cancelled) go when
// the next run in the prefix makes its own.
class TRunFolder {
public:
  explicit TRunFolder(const std::string& prefix) {
    const std::string runs = prefix + "/drive_c/kesh-runs";
    fs::create_directories(runs);
    try {
      TFileHandle runsLock(prefix + "/" + RunsLockName, TFileHandle::Mode::CreateWrite);
      runsLock.LockExclusive();
      RemoveDeadRuns(runs);
      std::string pattern = runs + "/run-XXXXXX";
      if (!mkdtemp(&pattern[0])) throw ERunFailure("cannot make a run folder in " + runs + ": " + strerror(errno));
      Path = pattern;
      Lock_ = TFileHandle(Path + "/" + RunLockName, TFileHandle::Mode::CreateWrite);
      Lock_.LockExclusive();
    } catch (const EFileFailure& failure) {
      throw ERunFailure(failure.what());
    }
    WindowsPath = "C:\\kesh-runs\\" + fs::path(Path).filename().string();
    fs::create_directory(Path + "/tmp");
  }
  ~TRunFolder() {
    std::error_code ignored;
    fs::remove_all(Path, ignored);
  }
  TRunFolder(const TRunFolder&) = delete;
  TRunFolder& operator=(const TRunFolder&) = delete;

  std::string Path;
  std::string WindowsPath;

private:
  static void RemoveDeadRuns(const std::string& runs) {
    std::error_code error;
    for (fs::directory_iterator it(runs, error), end; !error && it != end; it.increment(error)) {
      const std::string name = it->path().filename().string();
      std::error_code ignored;
      if (name.rfind("run-", 0) == 0 && it->is_directory(ignored) && RunIsGone(it->path().string()))
        fs::remove_all(it->path(), ignored);
    }
  }

  TFileHandle Lock_;   // held while the run lives
};

// The prefix's lock for runs that set a Windows version (VersionLockName).
// A run without --windows-version takes it only to have keshrun restore a
// dead run's journal, and never waits for it: a live holder has restored
// any such journal already.
class TVersionLock {
public:
  TVersionLock(const std::string& prefix, bool setsVersion, bool quiet) {
    const std::string journal = prefix + "/drive_c/kesh-runs/" + JournalName;
    try {
      File_ = TFileHandle(prefix + "/" + VersionLockName, TFileHandle::Mode::CreateWrite);
      if (File_.TryLockExclusive()) {
        Held_ = setsVersion || FileExists(journal);
      } else if (setsVersion) {
        if (!quiet)
          std::cerr << "kesh: waiting for another run in " << prefix
                    << " that sets a Windows version to end\n";
        while (!File_.TryLockExclusive()) {
          if (TInterruptCatch::Count())
            throw ERunFailure("the run was interrupted by " + TInterruptCatch::SignalName() +
                              " while it waited for another run's Windows version");
          Pause();
        }
        Held_ = true;
      }
    } catch (const EFileFailure& failure) {
      throw ERunFailure(failure.what());
    }
    if (!Held_) File_ = TFileHandle();
  }
  TVersionLock(const TVersionLock&) = delete;
  TVersionLock& operator=(const TVersionLock&) = delete;

  // Whether keshrun may use the journal in this run.
  bool Held() const { return Held_; }

private:
  TFileHandle File_;
  bool Held_ = false;
};

std::string WindowsPathOf(const std::string& linuxPath) {
  std::string path = "Z:" + fs::absolute(linuxPath).lexically_normal().string();
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

// The Linux folder of a Windows path on drive Z: (the Linux root) or C:
// (the prefix's drive_c); empty for any other.
std::string LinuxPathOf(const std::string& windowsPath, const std::string& prefix) {
  if (windowsPath.size() < 2 || windowsPath[1] != ':') return std::string();
  const char drive = char(toupper(static_cast<unsigned char>(windowsPath[0])));
  if (drive != 'Z' && drive != 'C') return std::string();
  std::string path = (drive == 'C' ? prefix + "/drive_c" : std::string()) + windowsPath.substr(2);
  for (char& c : path)
    if (c == '\\') c = '/';
  return path.empty() ? "/" : path;
}

}  // namespace

std::string SudoPrefix() { return geteuid() == 0 ? std::string() : std::string("sudo "); }

std::string RunPathOf(const std::string& path) {
  const bool windows = (path.size() > 2 && path[1] == ':' && path[2] == '\\') ||
                       path.rfind("\\\\", 0) == 0;
  return windows ? path : WindowsPathOf(path);
}

bool PassedToWine(const std::string& name) {
  // Wine passes its environment on to every Windows process: the run gets
  // what Wine itself needs and nothing else of kesh's (no display, so the
  // null driver draws; the locale and the prefix are the run's own), and
  // fontconfig's settings, which decide the fonts the boxes are drawn with.
  static const char* const Passed[] = {"PATH",      "HOME",      "USER",       "LOGNAME",
                                       "TMPDIR",    "WINEDEBUG", "WINEDLLOVERRIDES",
                                       "WINESERVER", "WINELOADER", "WINEDLLPATH",
                                       "FONTCONFIG_FILE", "FONTCONFIG_PATH"};
  for (const char* passed : Passed)
    if (name == passed) return true;
  return false;
}

std::string FindWine(const std::string& arch) {
  const std::string wine = OnPath("wine");
  if (wine.empty()) throw ERunFailure("run needs Wine, and there is no wine on PATH" + InstallHint(arch));
  // Debian keeps the 64-bit half out of PATH, beside the 32-bit one.
  if (arch == "win64" && OnPath("wine64").empty() && access("/usr/lib/wine/wine64", X_OK) != 0)
    throw ERunFailure("--arch win64 needs the 64-bit Wine (wine64), and it is not installed" +
                     InstallHint(arch));
  return wine;
}

std::string DefaultPrefix(const std::string& arch) {
  const char* cache = getenv("XDG_CACHE_HOME");
  std::string folder;
  if (cache && cache[0] == '/') {
    folder = cache;
  } else {
    const char* home = getenv("HOME");
    if (!home || home[0] != '/') throw ERunFailure("neither XDG_CACHE_HOME nor HOME names a folder for the Wine prefix; give --prefix");
    folder = std::string(home) + "/.cache";
  }
  return folder + "/kesh/wineprefix-" + arch;
}

void PreparePrefix(const std::string& wine, const std::string& prefix, const std::string& arch,
                   bool announce, TRunGroup& group) {
  const auto ready = [&prefix] { return fs::exists(prefix + "/" + ReadyMarker); };
  if (!ready()) {
    std::error_code ignored;
    fs::create_directories(fs::path(prefix).parent_path(), ignored);
    TPrefixLock lock(prefix + ".lock");
    if (!ready()) {
      if (fs::exists(prefix) && !fs::is_empty(prefix) && !fs::exists(prefix + "/system.reg"))
        throw ERunFailure(prefix + " exists and is no Wine prefix: give --prefix another folder");
      if (announce)
        // One write, so that the lines of parallel runs (kesh review's) stay whole.
        std::cerr << "kesh: making the " + arch + " Wine prefix " + prefix + " (once, about " +
                         (arch == "win64" ? "15" : "12") + " seconds)\n";
      MakePrefix(wine, prefix, arch, group);
    }
  }
  if (IsSixtyFourBitPrefix(prefix) != (arch == "win64"))
    throw ERunFailure(prefix + " is a " + (arch == "win64" ? "32" : "64") +
                     "-bit Wine prefix: give --arch " + (arch == "win64" ? "win32" : "win64") +
                     " or another --prefix");
}

std::vector<std::string> WineEnvironment(const std::string& prefix, const std::string& locale) {
  std::vector<std::string> environment;
  bool debugGiven = false;
  for (char** entry = environ; *entry; ++entry) {
    const std::string variable = *entry;
    const std::string name = variable.substr(0, variable.find('='));
    if (!PassedToWine(name)) continue;
    debugGiven = debugGiven || name == "WINEDEBUG";
    environment.push_back(variable);
  }
  environment.push_back("WINEPREFIX=" + prefix);
  environment.push_back("LC_ALL=" + locale);
  environment.push_back("LANG=" + locale);
  if (!debugGiven) environment.push_back("WINEDEBUG=-all");
  return environment;
}

TRunGroup::TRunGroup() {
  int ends[2];
  // A socket rather than a pipe: a word to a watchdog that died raises no SIGPIPE.
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
    throw ERunFailure(std::string("cannot make the run's watchdog: ") + strerror(errno));
  const pid_t watchdog = fork();
  if (watchdog < 0) {
    const int error = errno;
    close(ends[0]);
    close(ends[1]);
    throw ERunFailure(std::string("cannot start the run's watchdog: ") + strerror(error));
  }
  if (watchdog == 0) Watch(ends[0]);
  close(ends[0]);
  // As the watchdog does itself: whichever comes first, the group exists
  // before anything is started in it.
  setpgid(watchdog, watchdog);
  Watchdog_ = watchdog;
  Leash_ = ends[1];
}

TRunGroup::~TRunGroup() {
  if (Leash_ >= 0) {
    send(Leash_, "d", 1, MSG_NOSIGNAL);
    close(Leash_);
  }
  waitpid(Watchdog_, nullptr, 0);
}

void TRunGroup::KillAll() {
  kill(-Watchdog_, SIGKILL);
  if (Leash_ >= 0) close(Leash_);
  Leash_ = -1;
}

TInterruptCatch::TInterruptCatch() {
  const std::lock_guard<std::mutex> hold(CatchesLock);
  if (Catches++ > 0) return;
  CaughtSignal = 0;
  CaughtCount = 0;
  struct sigaction caught;
  memset(&caught, 0, sizeof caught);
  caught.sa_handler = Catch;   // no SA_RESTART: a wait ends at once
  sigemptyset(&caught.sa_mask);
  sigaction(SIGINT, &caught, &SavedInterrupt);
  sigaction(SIGTERM, &caught, &SavedTerminate);
}

TInterruptCatch::~TInterruptCatch() {
  const std::lock_guard<std::mutex> hold(CatchesLock);
  if (--Catches > 0) return;
  sigaction(SIGINT, &SavedInterrupt, nullptr);
  sigaction(SIGTERM, &SavedTerminate, nullptr);
}

int TInterruptCatch::Signal() { return CaughtSignal; }
int TInterruptCatch::Count() { return CaughtCount; }
std::string TInterruptCatch::SignalName() { return CaughtSignal == SIGINT ? "SIGINT" : "SIGTERM"; }

int StartQuietly(const std::vector<std::string>& argv, char* const environment[], TRunGroup& group,
                 pid_t& child, int handed) {
  std::vector<char*> arguments;
  for (const std::string& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
  arguments.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // Only the child's copy loses close-on-exec (glibc clears it where the
  // two numbers are the same), so what other threads start meanwhile
  // (kesh review's runs) never inherits the descriptor.
  if (handed >= 0) posix_spawn_file_actions_adddup2(&actions, handed, HandedDescriptor);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setpgroup(&attributes, group.Id());
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  const int error =
      posix_spawnp(&child, arguments[0], &actions, &attributes, arguments.data(), environment);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return error;
}

int RunProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
               int limitSeconds, std::string& why, TRunGroup& group, TOnInterrupt onInterrupt,
               const std::string& cancelFile) {
  std::vector<char*> variables;
  for (const std::string& variable : environment)
    variables.push_back(const_cast<char*>(variable.c_str()));
  variables.push_back(nullptr);
  pid_t child = 0;
  const int error = StartQuietly(argv, variables.data(), group, child);
  if (error != 0) {
    why = "cannot start " + argv[0] + ": " + strerror(error);
    return -1;
  }
  time_t deadline = time(nullptr) + limitSeconds;
  bool cancelled = false;
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (done < 0 && errno != EINTR) {
      why = std::string("waiting for ") + argv[0] + ": " + strerror(errno);
      return -1;
    }
    const int interrupts = TInterruptCatch::Count();
    if (interrupts && onInterrupt == TOnInterrupt::Cancel && !cancelled) {
      // The helper polls for the file; it ends the tree as at its timeout.
      const int file = open(cancelFile.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
      if (file >= 0) close(file);
      cancelled = true;
      deadline = std::min(deadline, time(nullptr) + CancelGraceSeconds);
    }
    const bool interruptedHere = interrupts && (onInterrupt == TOnInterrupt::Kill || interrupts > 1);
    if (interruptedHere || time(nullptr) >= deadline) {
      if (onInterrupt == TOnInterrupt::Cancel)
        group.KillAll();
      else
        kill(child, SIGKILL);
      waitpid(child, &status, 0);
      why = interruptedHere ? argv[0] + " was interrupted by " + TInterruptCatch::SignalName()
                            : argv[0] + " did not end within " + std::to_string(limitSeconds) + " seconds";
      return -1;
    }
    Pause();
  }
}

std::string RunPlace() { return " under Wine"; }

TRunReport RunInstaller(const TRunOptions& options, const std::string& helper) {
  if (access(options.Installer.c_str(), R_OK) != 0)
    throw ERunFailure(options.Installer + ": " + strerror(errno));
  if (access(helper.c_str(), R_OK) != 0)
    throw ERunFailure("no keshrun.exe at " + helper + " (it is installed beside the loader)");
  const std::string arch = options.Arch.empty() ? "win64" : options.Arch;
  const std::string wine = FindWine(arch);
  const std::string prefix = options.Prefix.empty() ? DefaultPrefix(arch) : options.Prefix;
  TInterruptCatch interrupts;
  TRunGroup group;
  const TRunLocale locale = LocaleForRun(options.Locale, options.Quiet, group);
  PreparePrefix(wine, prefix, arch, !options.Quiet, group);

  TRunFolder folder(prefix);
  const TVersionLock versionLock(prefix, !options.WindowsVersion.empty(), options.Quiet);
  WriteJob(options, WindowsPathOf(options.Installer), folder.Path + "/job", folder.WindowsPath,
           versionLock.Held() ? std::string("C:\\kesh-runs\\") + JournalName : std::string());
  const TRunTmp tmp = WatchTmp(options, folder.WindowsPath, [&prefix](const std::string& path) {
    return LinuxPathOf(path, prefix);
  });
  std::vector<std::string> command = {wine, helper, folder.WindowsPath + "\\job"};
  std::vector<std::string> environment = WineEnvironment(prefix, locale.Name);
  if (!locale.LocalePath.empty()) environment.push_back("LOCPATH=" + locale.LocalePath);
  TRunReport early;   // the warnings found before the run
  std::unique_ptr<TPrivateDisplay> display;
  if (!options.Screenshots.empty()) {
    ProvideCaptionFonts(wine, prefix, early);
    display = PrepareScreenshots(options, folder.Path, WindowsPathOf(helper), command, environment,
                                 early, group);
  }
  if (TInterruptCatch::Count())
    throw ERunFailure("the run was interrupted by " + TInterruptCatch::SignalName() +
                      " before the installer started");
  const auto start = std::chrono::steady_clock::now();
  std::string why;
  RunProcess(command, environment, int(options.TimeoutSeconds) + HelperGraceSeconds, why, group,
             TOnInterrupt::Cancel, folder.Path + "/cancel");
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  display.reset();
  if (!why.empty()) throw ERunFailure(why);
  std::vector<TPictureTaken> pictures;
  TRunReport report = ReportOfRun(options, folder.Path, tmp, seconds, &pictures);
  report.Warnings = early.Warnings;
  if (!options.Screenshots.empty())
    WritePictures(options, folder.Path + "/pictures", pictures, report);
  if (TInterruptCatch::Count())
    report.Error = options.Installer + ": the run was interrupted by " +
                   TInterruptCatch::SignalName() +
                   ": the installer and every process it started were ended";
  return report;
}
