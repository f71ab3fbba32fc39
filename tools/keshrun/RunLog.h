// The helper's log: one JSON line per event, in the form that
// tools/RunProtocol.h defines, flushed at once so that a reader sees every
// event even of a helper that was killed. Portable, so that kesh's tests
// read what this writes. Byte texts go as hex, never converted.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <optional>
#include <string>
#include <vector>

#include "tools/RunProtocol.h"

// A box as it is logged when it is answered.
struct TLoggedBox {
  uint32_t Process = 0;
  std::string Caption;                 // ANSI bytes, as GetWindowTextA gives them
  std::string Text;
  std::string CaptionUtf8;             // what the user sees
  std::string TextUtf8;
  std::vector<std::string> Buttons;    // the visible ones, by name
  std::string Answer;                  // the button it was to get
  bool Clicked = false;                // it had that button
};

// The picture of a logged box: its file in the pictures folder and its
// size, or the Windows error that prevented it.
struct TLoggedPicture {
  std::string Name;                    // empty when none was taken
  uint32_t Width = 0;
  uint32_t Height = 0;
  uint32_t Error = 0;                  // when Name is empty
};

class TRunLog {
public:
  TRunLog() = default;
  TRunLog(const TRunLog&) = delete;
  TRunLog& operator=(const TRunLog&) = delete;
  ~TRunLog();

  // Takes `file`, open for writing (UTF-8 paths are the caller's to open),
  // as the log, and writes the first line, the protocol's version; false
  // for none. Without an open file the lines go to stderr.
  bool Open(FILE* file);

  void System(uint32_t codePage);
  void WindowsVersion(const std::string& version);
  void WindowsVersionRestored();
  void Start(uint32_t process);
  void Program(uint32_t process, const std::string& pathUtf8, const std::string& commandLineUtf8,
               const std::string& ansiCommandLine);
  void ProgramExit(uint32_t code);
  // `picture` when the job asks for pictures.
  void Box(const TLoggedBox& box, const std::optional<TLoggedPicture>& picture);
  void Pending(const std::string& caption, const std::string& text, bool visible);
  void Restart(uint32_t process, uint32_t byProcess, const std::string& byPathUtf8, bool ended);
  // `commandLineUtf8` none when it could not be read.
  void Survivor(uint32_t process, const std::string& pathUtf8,
                const std::optional<std::string>& commandLineUtf8, bool ended);
  void Exit(uint32_t code, uint32_t milliseconds);
  // LogEvents::Timeout or LogEvents::Unanswerable.
  void EndedEarly(TLogEvent why);
  void Ended(uint32_t leftRunning);
  void Error(const std::string& call, uint32_t code);

private:
  void Line(const TLogLine& line);

  FILE* File_ = nullptr;
};
