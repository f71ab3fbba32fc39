// kesh extract: its options, its help and its driver, which writes out an
// installer's setup program. Owns nothing; raises EUsageError for a
// refused call and EInstallerFault for the first fault of the installer.
#pragma once

#include "tools/kesh/Options.h"

const TCommand& ExtractCommand();
