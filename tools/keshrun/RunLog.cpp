// The helper's log: each event's line from the protocol's names and types.

#include "tools/keshrun/RunLog.h"

namespace M = LogMembers;

// The log owns the file that Open was given and closes it here, so the caller must not close it.
// The stderr fallback in Line never reaches File_, so stderr stays open.
TRunLog::~TRunLog() {
  if (File_) fclose(File_);
}

bool TRunLog::Open(FILE* file) {
  File_ = file;
  if (!File_) return false;
  // File_ must be set before this call, since Line picks its target from it; otherwise the version
  // line would go to stderr and the file would begin without it.
  Line(TLogLine(LogEvents::Protocol).Add(M::Version, RunProtocolVersion));
  return true;
}

void TRunLog::Line(const TLogLine& line) {
  // One call per line: the debugger thread logs too.
  FILE* target = File_ ? File_ : stderr;
  // The text and its newline are joined first because stdio locks the stream for one call at a
  // time: with two calls, another thread's line could land between them.
  fputs((line.Text() + "\n").c_str(), target);
  fflush(target);
}

void TRunLog::System(uint32_t codePage) {
  Line(TLogLine(LogEvents::System).Add(M::CodePage, codePage));
}

void TRunLog::WindowsVersion(const std::string& version) {
  Line(TLogLine(LogEvents::WindowsVersion).Add(M::WindowsVersion, version));
}

void TRunLog::WindowsVersionRestored() { Line(TLogLine(LogEvents::WindowsVersionRestored)); }

void TRunLog::Start(uint32_t process) { Line(TLogLine(LogEvents::Start).Add(M::Process, process)); }

// The command line is logged in two forms because narrowing to the ANSI code page can lose
// characters, so neither form can stand in for the other.
void TRunLog::Program(uint32_t process, const std::string& pathUtf8,
                      const std::string& commandLineUtf8, const std::string& ansiCommandLine) {
  Line(TLogLine(LogEvents::Program)
           .Add(M::Process, process)
           .Add(M::Path, pathUtf8)
           .Add(M::CommandLine, commandLineUtf8)
           .Add(M::AnsiCommandLine, ansiCommandLine));
}

void TRunLog::ProgramExit(uint32_t code) { Line(TLogLine(LogEvents::ProgramExit).Add(M::Code, code)); }

void TRunLog::Box(const TLoggedBox& box, const std::optional<TLoggedPicture>& picture) {
  TLogLine line(LogEvents::Box);
  line.Add(M::Process, box.Process)
      .Add(M::Caption, box.Caption)
      .Add(M::Text, box.Text)
      .Add(M::CaptionUtf8, box.CaptionUtf8)
      .Add(M::TextUtf8, box.TextUtf8)
      .Add(M::Buttons, box.Buttons)
      .Add(M::Answer, box.Answer)
      .Add(M::Clicked, box.Clicked);
  // No picture asked for leaves out all picture members; a Name gives its file and size, and an
  // empty Name gives only the error. A picture "a" of 300 by 120 thus logs Picture, Width and
  // Height, but no PictureError.
  if (picture && !picture->Name.empty())
    line.Add(M::Picture, picture->Name).Add(M::Width, picture->Width).Add(M::Height, picture->Height);
  else if (picture)
    line.Add(M::PictureError, picture->Error);
  Line(line);
}

void TRunLog::Pending(const std::string& caption, const std::string& text, bool visible) {
  Line(TLogLine(LogEvents::Pending).Add(M::Caption, caption).Add(M::Text, text).Add(M::Visible, visible));
}

// The path is empty when TTreeWatch has no name for the parent, and is logged even then.
void TRunLog::Restart(uint32_t process, uint32_t byProcess, const std::string& byPathUtf8,
                      bool ended) {
  Line(TLogLine(LogEvents::Restart)
           .Add(M::Process, process)
           .Add(M::ByProcess, byProcess)
           .Add(M::By, byPathUtf8)
           .Add(M::EndedByRun, ended));
}

void TRunLog::Survivor(uint32_t process, const std::string& pathUtf8,
                       const std::optional<std::string>& commandLineUtf8, bool ended) {
  TLogLine line(LogEvents::Survivor);
  line.Add(M::Process, process).Add(M::Path, pathUtf8);
  // A command line that could not be read is logged as null, which keeps it distinct from one that
  // was read and is empty.
  if (commandLineUtf8)
    line.Add(M::CommandLine, *commandLineUtf8);
  else
    line.AddNull(M::CommandLine);
  Line(line.Add(M::EndedByRun, ended));
}

void TRunLog::Exit(uint32_t code, uint32_t milliseconds) {
  Line(TLogLine(LogEvents::Exit).Add(M::Code, code).Add(M::Milliseconds, milliseconds));
}

void TRunLog::EndedEarly(TLogEvent why) { Line(TLogLine(why)); }

void TRunLog::Ended(uint32_t leftRunning) {
  Line(TLogLine(LogEvents::Ended).Add(M::LeftRunning, leftRunning));
}

// The call need not be a Windows function: TWindowsVersion also passes names of its own, such as
// "WindowsVersionJournal".
void TRunLog::Error(const std::string& call, uint32_t code) {
  Line(TLogLine(LogEvents::Error).Add(M::Call, call).Add(M::Code, code));
}
