/* The phase profile's marks, force-included (-include) into every module
   of the profile build of the loader, never into the shipped one: each
   KESH_PHASE(Name) adds the time since the previous mark to phase Name;
   the mark of Cleanup writes all phases to the file that KESH_PHASES
   names, one line a run. */
#pragma once

// Defined before support/Phases.h, which then leaves it as it is.
#define KESH_PHASE(phase) PhaseMark(TPhase::phase)

#include "support/Phases.h"

void PhaseMark(TPhase phase);
