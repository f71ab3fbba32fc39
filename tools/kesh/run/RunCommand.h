// kesh run: its options, its help and its driver, which turns the options
// into a run, makes it and reports it. Owns nothing; raises EUsageError
// for a refused call and ERunFailure for a run that fails.
#pragma once

#include "tools/kesh/Options.h"

const TCommand& RunCommand();
