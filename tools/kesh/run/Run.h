// kesh run: one installer run through keshrun.exe, the Windows helper
// installed beside the loader (headless under Wine on Linux, natively on
// Windows), and the report of what a user would have seen. Raises
// ERunFailure (RunWine.h) when the run cannot be made; a run that ends
// badly is a report, not an exception.
#pragma once

#include <stdint.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

struct RunOptions {
  std::string Installer;           // a Linux path
  std::vector<std::string> Args;   // joined with single spaces, passed as they are
  std::string Answer = "yes";      // the button for every box that offers a choice
  std::string Locale = "C.UTF-8";  // what Wine takes the UI language and locale from
  std::string Arch;                // "win32", "win64" or empty: the default, win64
  unsigned TimeoutSeconds = 120;
  std::string Prefix;              // empty: DefaultPrefix of the arch
  std::string Screenshots;         // the folder for the boxes' pictures; empty: none taken
  bool Quiet = false;
};

struct RunBox {
  std::string Caption;             // UTF-8, as the user sees it
  std::string Text;
  std::vector<std::string> Buttons;
  std::optional<std::string> Answer;  // none when the box was left unanswered
  std::optional<std::string> Screenshot;  // the PNG's path; none when no picture was taken
};

struct SetupProgramReport {
  std::string Path;                // UTF-8, as Windows names it
  std::string CommandLine;         // exactly as the setup program received it
  std::optional<uint32_t> ExitCode;   // none when it was ended or did not end
};

struct RunReport {
  std::optional<uint32_t> ExitCode;   // the installer's; none when kesh ended it
  std::string Ended;               // "", "timeout" or "unanswerable"
  std::vector<RunBox> Boxes;
  std::optional<SetupProgramReport> SetupProgram;
  std::vector<std::string> LeftBehind;   // under the run's TMP, relative, "\" between names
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

// "de-DE" (or "de_DE") to the Linux locale Wine follows, "de_DE.UTF-8";
// empty for a name of another shape.
std::string LocaleOfLanguageName(const std::string& name);

// Runs the installer with `helper` (keshrun.exe): under Wine in the
// options' prefix, made first if need be, or on Windows natively, where
// --arch, --prefix and --lang are refused (ERunFailure).
RunReport RunInstaller(const RunOptions& options, const std::string& helper);

// The shared steps of the platforms' RunInstaller. `folder` is the run's
// folder as the helper names it, `installer` the installer's path for it.
// The job file names the log (folder\log) and the TMP (folder\tmp).
void WriteJob(const RunOptions& options, const std::string& installer, const std::string& jobPath,
              const std::string& folder);
// Reads the helper's log into `report`; raises ERunFailure for a log that
// is missing, damaged or tells of the helper's own failure.
// The pictures the log names are added to `pictures` when it is given.
void ReadLog(const std::string& path, RunReport& report,
             std::vector<TPictureTaken>* pictures = nullptr);
// What `tmp` still holds, relative to it with "\" between names, sorted.
std::vector<std::string> LeftBehind(const std::string& tmp);
// The report of a run whose helper has ended: its log and what its TMP
// holds, both in `folder` (as kesh names it; "/" works on both systems).
RunReport ReportOfRun(const RunOptions& options, const std::string& folder, double seconds,
                      std::vector<TPictureTaken>* pictures = nullptr);
// " under Wine", or "" where the installer runs natively: for the texts.
std::string RunPlace();

void WriteRunText(const RunReport& report, std::ostream& out);
void WriteRunJson(const RunReport& report, std::ostream& out);
