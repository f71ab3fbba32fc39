// The progress line of kesh's long steps on a terminal: the share of the
// setup program done and the speed in MB/s, redrawn in place on stderr.
// Owns the line it draws; raises nothing.
#pragma once

#include <stdint.h>

#include <chrono>
#include <string>

// Programs below this size are done too quickly for a progress line.
constexpr uint64_t ProgressThreshold = 8u << 20;

class TProgressLine {
public:
  // Draws nothing unless `shown`; callers pass whether stderr is a terminal
  // and --quiet was not given, and whether the work is large enough.
  TProgressLine(std::string action, uint64_t total, bool shown);
  ~TProgressLine();  // ends a line left open by a failure
  TProgressLine(const TProgressLine&) = delete;
  TProgressLine& operator=(const TProgressLine&) = delete;

  // Redraws when the percentage changed; `done` of the total bytes.
  void Update(uint64_t done);
  // Draws 100% unless the last update did, and ends the line.
  void Finish();

private:
  void Draw(uint64_t done);

  std::string Action;  // "compressing the program"
  uint64_t Total;
  bool Shown;         // false: every call does nothing
  bool Open = false;  // a line is drawn and not yet ended
  int LastPercent = -1;
  std::chrono::steady_clock::time_point Start;
};

// Whether kesh shows progress at all: stderr is a terminal and not --quiet.
bool ProgressWanted(bool quiet);
