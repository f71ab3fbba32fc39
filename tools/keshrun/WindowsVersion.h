// Wine's Windows version for one program, by the file name of its image
// (HKCU\Software\Wine\AppDefaults\NAME\Version): set for a run and put
// back as it was when the owner goes. What a run replaces is written to the
// job's journal first, so that a run killed before it could put the value
// back is undone by the next run that holds the journal.
#pragma once

#include <string>

#include "support/Win32.h"
#include "tools/keshrun/Job.h"
#include "tools/keshrun/RunLog.h"

class TWindowsVersion {
public:
  TWindowsVersion() = default;
  TWindowsVersion(const TWindowsVersion&) = delete;
  TWindowsVersion& operator=(const TWindowsVersion&) = delete;
  ~TWindowsVersion() { Restore(); }

  // Restores a dead run's journal, then sets the job's version if it names
  // one; false with the error logged.
  bool Apply(const TJob& job, TRunLog& log);
  // Puts the key back: the old value, or no value, or no key; then removes
  // the journal.
  void Restore();

private:
  bool RestoreJournal(TRunLog& log);
  bool WriteJournal() const;

  std::wstring Journal_;      // the job's journal; empty: none is kept
  std::wstring Key_;          // under HKCU; empty: nothing to put back
  bool CreatedKey_ = false;   // the key did not exist before
  bool HadValue_ = false;
  std::wstring OldValue_;     // Version before the run, when HadValue_
};
