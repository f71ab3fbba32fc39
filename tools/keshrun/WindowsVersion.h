// Wine's Windows version for one program, by the file name of its image
// (HKCU\Software\Wine\AppDefaults\NAME\Version): set for a run and put
// back as it was when the owner goes.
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

  // Sets the job's version, if it names one; false with the error logged.
  bool Apply(const TJob& job, TRunLog& log);
  // Puts the key back: the old value, or no value, or no key.
  void Restore();

private:
  std::wstring Key_;          // under HKCU; empty: nothing to put back
  bool CreatedKey_ = false;   // the key did not exist before
  bool HadValue_ = false;
  std::wstring OldValue_;     // Version before the run, when HadValue_
};
