// kesh run: one installer run through keshrun.exe, the Windows helper
// installed beside the loader (headless under Wine on Linux, natively on
// Windows), and the report of what a user would have seen. Raises
// ERunFailure when the run cannot be made; a run that ends
// badly is a report, not an exception.
#pragma once

#include <stdint.h>

#include <functional>
#include <optional>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

// A run that could not be made, with the reason: on either system, from
// the portable steps as from each platform's half.
class ERunFailure : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// A variable of the installer's environment: a value, or none to unset it.
struct TRunVariable {
  std::string Name;
  std::optional<std::string> Value;
};

struct TRunOptions {
  std::string Installer;           // as given to kesh run, a path of the system kesh runs on
  std::vector<std::string> Args;   // joined with single spaces, passed as they are
  // The buttons for the boxes in the order they come; the last one then
  // answers every further box that offers a choice, and a box with one
  // button gets that button.
  std::vector<std::string> Answers = {"yes"};
  std::string Locale = "C.UTF-8";  // what Wine takes the UI language and locale from
  // TMP and TEMP: empty for the run's own folder; TmpUnset removes both.
  std::string Tmp;                 // a Windows path
  bool TmpUnset = false;
  std::vector<TRunVariable> Environment;  // after TMP and TEMP, in order
  std::string WindowsVersion;      // Wine's name, e.g. win95; empty: the prefix's
  std::string Directory;           // the installer's current directory (Windows); empty: kesh's
  std::string Arch;                // "win32", "win64" or empty: the default, win64
  unsigned TimeoutSeconds = 120;
  std::string Prefix;              // empty: DefaultPrefix of the arch
  std::string Screenshots;         // the folder for the boxes' pictures; empty: none taken
  bool Quiet = false;
};

struct TRunBox {
  std::string Caption;             // UTF-8, as the user sees it
  std::string Text;
  std::string AnsiText;            // the text's bytes in the system's code page
  std::vector<std::string> Buttons;
  std::string Asked;               // the button it was to get
  std::optional<std::string> Answer;  // none when the box was left unanswered
  std::optional<std::string> Screenshot;  // the PNG's path; none when no picture was taken
  bool FromInstaller = false;      // shown by the installer itself, not by what it started
  // The code page of the language entry whose texts the box shows; none
  // when they are no entry's (a box of the setup program, say).
  std::optional<uint32_t> CodePage;

  // The loader's only boxes with a single OK button are its error boxes.
  bool IsError() const { return FromInstaller && Buttons.size() == 1 && Buttons[0] == "ok"; }
};

// A process of the run's tree that was still running when the run ended.
struct TRunSurvivor {
  std::string Path;                // UTF-8
  std::optional<std::string> CommandLine;  // none when it could not be read
  bool Ended = false;              // kesh ended it
};

struct TSetupProgramReport {
  std::string Path;                // UTF-8, as Windows names it
  std::string CommandLine;         // exactly as the setup program received it
  std::optional<uint32_t> ExitCode;   // none when it was ended or did not end
};

struct TRunReport {
  std::optional<uint32_t> ExitCode;   // the installer's; none when kesh ended it or it never ran
  std::string Ended;               // "", "timeout", "unanswerable" or "interrupted"
  std::string Error;               // why the installer could not be run; empty when it ran
  std::vector<TRunBox> Boxes;
  std::optional<TSetupProgramReport> SetupProgram;
  std::vector<TRunSurvivor> Survivors;
  bool RestartRequested = false;   // asked of Windows, and refused by kesh
  std::string RestartRequestedBy;  // the image path of the process that asked (UTF-8)
  std::optional<uint32_t> SystemCodePage;  // GetACP of the run
  // Under the TMP the installer got, relative, "\" between names; none
  // when TMP was unset.
  std::optional<std::vector<std::string>> LeftBehind = std::vector<std::string>();
  std::vector<std::string> Notes;  // what the author should know about the run
  double Seconds = 0;
  uint32_t LeftRunning = 0;        // processes of the tree that outlived their ending
  bool Screenshots = false;        // pictures were asked for: every box names its own
  std::vector<std::string> Warnings;  // what made the run's pictures doubtful
};

// A picture keshrun took of the report's box number Box (from 0).
struct TPictureTaken {
  size_t Box;
  std::string Raw;                 // the file's name in the run's pictures folder
  uint32_t Width, Height;
  long Error;                      // the Windows error when it could not be taken
};

// Why the run fails a CI job, empty when it passes: the installer not run,
// a process not ended, a timeout, an unanswerable box; then with
// `expected` an exit code other than it, and without, an error box.
std::string FailureOf(const TRunReport& report, const std::optional<uint32_t>& expected,
                      unsigned timeoutSeconds);

// "de-DE" (or "de_DE") to the Linux locale Wine follows, "de_DE.UTF-8";
// empty for a name of another shape.
std::string LocaleOfLanguageName(const std::string& name);

// Runs the installer with `helper` (keshrun.exe): under Wine in the
// options' prefix, made first if need be, or on Windows natively, where
// --arch, --prefix and --lang are refused (ERunFailure).
TRunReport RunInstaller(const TRunOptions& options, const std::string& helper);

// A path given to kesh run (--tmp, --cwd) as the helper names it: under
// Wine a Linux path as Z: and its absolute path, a Windows one (X:\... or
// \\...) as it is; on Windows the path made absolute.
std::string RunPathOf(const std::string& path);

// The most characters (UTF-16 units) of a Windows environment variable or
// long path: the most a run's --env, --tmp or --cwd may hand on.
constexpr size_t MostWindowsTextLength = 32767;

// Why the value of kesh run's option `option` ("env", "tmp", "cwd"), as
// the helper gets it, cannot reach Windows: no UTF-8, or longer than
// MostWindowsTextLength; empty when it can.
std::string WindowsTextFault(const std::string& option, const std::string& value);

// The TMP of a run's installer and what it held at the start, so that the
// report can list what the run left there.
struct TRunTmp {
  std::optional<std::string> HelperPath;  // as the helper names it; none: unset
  std::string Folder;                     // as kesh names it; empty: not watched
  std::set<std::string> Before;           // the names in Folder at the start
};

// The shared steps of the platforms' RunInstaller. `folder` is the run's
// folder as the helper names it, `installer` the installer's path for it.
// The job file names the log (folder\log), the file whose creation ends the
// run early (folder\cancel) and, unless the options say otherwise, the TMP
// (folder\tmp); `versionJournal`, when given, is where keshrun keeps the
// Windows version a run replaces, and restores a dead run's from.
void WriteJob(const TRunOptions& options, const std::string& installer, const std::string& jobPath,
              const std::string& folder, const std::string& versionJournal = std::string());
// The TMP the job gives the installer, with `keshPathOf` turning the
// helper's name of a folder into kesh's (empty: kesh cannot see it).
TRunTmp WatchTmp(const TRunOptions& options, const std::string& folder,
                const std::function<std::string(const std::string&)>& keshPathOf);
// Reads the helper's log into `report`; raises ERunFailure for a log that
// is missing, damaged or tells of the helper's own failure. A log that
// says the installer could not be started gives the report its Error.
// The pictures the log names are added to `pictures` when it is given.
void ReadLog(const std::string& path, TRunReport& report,
             std::vector<TPictureTaken>* pictures = nullptr);
// What `folder` holds and did not at the start (`before`), relative to it
// with "\" between names, sorted.
std::vector<std::string> LeftBehind(const std::string& folder, const std::set<std::string>& before);
// The report of a run whose helper has ended: its log in `folder` (as kesh
// names it; "/" works on both systems), what the run left in its TMP, and
// the code pages of its boxes; the pictures the log names go to `pictures`.
TRunReport ReportOfRun(const TRunOptions& options, const std::string& folder, const TRunTmp& tmp,
                      double seconds, std::vector<TPictureTaken>* pictures = nullptr);
// " under Wine", or "" where the installer runs natively: for the texts.
std::string RunPlace();

void WriteRunText(const TRunReport& report, std::ostream& out);
void WriteRunJson(const TRunReport& report, std::ostream& out);
