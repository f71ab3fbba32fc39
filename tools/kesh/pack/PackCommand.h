// kesh pack: its options, its help and its driver, which checks the
// inputs, reads them and writes the installer over BuildInstaller. Owns
// nothing; raises EUsageError for a refused call and EPackFailure (or the
// file seam's EFileFailure) for a failed pack.
#pragma once

#include <string>

#include "tools/kesh/Options.h"
#include "tools/kesh/pack/Pack.h"

const TCommand& PackCommand();

// Parses "lc=3,lp=0,pb=2,dict=4194304" (any of the four, each at most
// once) over the defaults. Raises EUsageError naming the fault.
TPackLzmaSettings ParseLzmaSettings(const std::string& text);
