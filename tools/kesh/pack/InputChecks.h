// The refusals of kesh pack: a setup program no Windows can start, and a
// loader that is not a plain Kesh Setup loader. Owns nothing. Raises
// EPackFailure "NAME: reason"; a doubtful program is a warning.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "tools/kesh/pack/PackFailure.h"
#include "tools/kesh/pack/Warnings.h"

// The program must be a PE executable image (MZ and PE headers, not a DLL)
// for x86; x64 and ARM64 programs are warned about, since only 64-bit
// Windows starts them.
void CheckSetupProgram(const std::vector<uint8_t>& program, const std::string& name,
                       std::vector<TPackWarning>& warnings);

// The loader must carry the offset table resource with the placeholder
// values (no installer data yet) and no certificate table.
void CheckLoader(const std::vector<uint8_t>& loader, const std::string& name);
