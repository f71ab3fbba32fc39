// The progress line: "\rkesh: ACTION:  NN%  S.S MB/s", redrawn only when
// the percentage moves, so that a fast step costs a hundred writes at most.

#include "tools/kesh/Progress.h"

#include <stdio.h>

#include <utility>

#include "tools/kesh/files/FileSystem.h"

TProgressLine::TProgressLine(std::string action, uint64_t total, bool shown)
    : Action(std::move(action)),
      Total(total),
      Shown(shown && total > 0),
      Start(std::chrono::steady_clock::now()) {}

TProgressLine::~TProgressLine() {
  if (Open) fputc('\n', stderr);
}

void TProgressLine::Update(uint64_t done) {
  if (!Shown) return;
  const int percent = int(done * 100 / Total);
  if (percent == LastPercent) return;
  LastPercent = percent;
  Draw(done);
}

void TProgressLine::Finish() {
  if (!Shown) return;
  if (LastPercent != 100) Draw(Total);
  fputc('\n', stderr);
  Open = false;
}

void TProgressLine::Draw(uint64_t done) {
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
  // MB as xz and dd count them: 10^6 bytes.
  const double speed = seconds > 0 ? double(done) / 1e6 / seconds : 0;
  fprintf(stderr, "\rkesh: %s: %3u%%  %.1f MB/s ", Action.c_str(), unsigned(done * 100 / Total),
          speed);
  fflush(stderr);
  Open = true;
}

bool ProgressWanted(bool quiet) {
  return !quiet && StandardErrorIsTerminal();
}
