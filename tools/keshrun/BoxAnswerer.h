// The box answerer: finds the message boxes (top-level "#32770" windows) of
// the processes in one job object, reads each once it is fully built, logs
// its caption, text and buttons, takes its picture if the job asks, and
// clicks the answer the job gives.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "support/Win32.h"
#include "tools/keshrun/Job.h"
#include "tools/keshrun/RunLog.h"

struct TButton {
  int Id;
  const char* Name;
};

struct TBoxReading {
  std::string Caption;           // ANSI bytes, as GetWindowTextA gives them
  std::string Text;
  std::wstring WideCaption;      // what the user sees
  std::wstring WideText;
  std::vector<const TButton*> Buttons;
  bool Visible = false;

  bool operator==(const TBoxReading& other) const;
};

class TBoxAnswerer {
public:
  // Answers only boxes of processes in `tree`.
  TBoxAnswerer(const TJob& job, HANDLE tree, TRunLog& log) : Job_(job), Tree_(tree), Log_(log) {}

  // One sweep over the top-level windows: new boxes are watched, boxes that
  // have stayed the same long enough are logged and answered.
  void Sweep();
  // At a timeout: the boxes that were never answered, as last read.
  void LogPending() const;
  // A box lacked the button it was to get: the run cannot go on as asked.
  bool Unanswerable() const { return Unanswerable_; }

private:
  struct TWatchedBox {
    HWND Window;
    TBoxReading Reading;
    DWORD StableSince;     // tick of the first reading equal to Reading
    bool Answered = false;
    bool Seen = false;     // found in the latest sweep
  };

  static BOOL CALLBACK Visit(HWND window, LPARAM self);
  bool InTree(HWND window);
  void Watch(HWND window);
  std::string AnswerFor(const TBoxReading& reading);
  void Answer(TWatchedBox& box);
  TLoggedPicture Picture(const TWatchedBox& box);

  const TJob& Job_;
  HANDLE Tree_;
  TRunLog& Log_;
  std::vector<TWatchedBox> Boxes_;
  std::map<DWORD, bool> Members_;  // process id -> in the tree, asked once
  size_t NextAnswer_ = 0;
  unsigned Pictures_ = 0;          // pictures taken so far, named box-1.raw on
  bool Unanswerable_ = false;
};
