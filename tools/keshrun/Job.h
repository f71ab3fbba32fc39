// What one run of the helper is to do, read from a job file of lines
// "KEY VALUE" (tools/RunProtocol.h): the command line, the program's
// environment and current directory, how boxes are answered, the time
// limit and the log. Portable, so that kesh's tests read what kesh writes.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <utility>
#include <vector>

#include "tools/RunProtocol.h"

struct TJob {
  // The job's protocol version; 0 when its first line names none. A job
  // of another version than RunProtocolVersion holds nothing else but
  // LogPath, so that the log can say which version the helper speaks.
  uint32_t Protocol = 0;
  std::string LogPath;                     // UTF-8
  // A file that kesh creates to end the run early, as at the timeout (kesh
  // was interrupted); empty: none is watched.
  std::string CancelPath;
  std::string CommandLine;                 // exact bytes; UTF-8 when WideCommandLine
  bool WideCommandLine = false;            // started with CreateProcessW, as Explorer does
  std::string Directory;                   // UTF-8, the program's current directory; empty: the helper's
  std::vector<std::pair<std::string, std::string>> Environment;
  // Set with SetEnvironmentVariableW after Environment: the values are
  // UTF-8, for names the ANSI code page cannot spell.
  std::vector<std::pair<std::string, std::string>> WideEnvironment;
  std::vector<std::string> Unset;          // removed after WideEnvironment
  // Wine's per-program Windows version (AppDefaults) for the program's
  // image name, set for the run and put back after it; empty: none.
  std::string WindowsVersion;
  std::string WindowsVersionImage;         // UTF-8
  // Where the value a run replaces is kept until it is put back (UTF-8): a
  // journal found there at the start is a dead run's, and is restored
  // first. Empty: another run in the prefix may own the journal.
  std::string VersionJournal;
  bool RefuseShutdown = false;             // end a shutdown the tree asks for
  std::vector<std::string> Answers;        // taken in order, by every box
  // Once Answers is used up: a box that asks (more than one button) gets
  // QuestionAnswer if set; any other box gets DefaultAnswer, where "only"
  // means the one button of a box that has just one.
  std::string QuestionAnswer;
  std::string DefaultAnswer = NoAnswer;    // NoAnswer leaves a box open
  bool WatchProgram = false;               // observe the first child from outside
  // Where each box's picture is written before it is answered; empty: none.
  std::string PicturesFolder;
  // The run has a desktop of its own (kesh's screenshot runs), closed at the
  // end so that its process need not wait for Wine to notice it is unused.
  bool CloseDesktop = false;
  uint32_t TimeoutMilliseconds = 30000;
};

// Reads the whole of an open job file (its owner closes it). False for
// one that cannot be read and, in a job of this protocol version, for an
// unknown key, a value not in its key's form or no command line.
bool ReadJob(FILE* file, TJob& job);
