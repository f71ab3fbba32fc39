// kesh inspect: its options, its help and its driver, which checks an
// installer and prints the report as text or JSON. Owns nothing; raises
// EUsageError for a refused call and EInstallerFault for the first fault.
#pragma once

#include "tools/kesh/Options.h"

const TCommand& InspectCommand();
