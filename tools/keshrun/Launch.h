// Starting the program a job names, suspended, with its command line as
// exact ANSI bytes (CreateProcessA) or as UTF-8 for CreateProcessW, as
// Explorer starts a program; and the job's environment for it.
#pragma once

#include <string>

#include "support/Win32.h"
#include "tools/keshrun/Job.h"
#include "tools/keshrun/RunLog.h"

// Sets the job's variables in this process, for the program to inherit.
bool ApplyEnvironment(const TJob& job, TRunLog& log);

// CreateProcessA/W with CREATE_SUSPENDED and `flags`; NO_ERROR, or the
// Windows error number of the step that failed.
DWORD StartSuspended(const TJob& job, DWORD flags, PROCESS_INFORMATION& started);
