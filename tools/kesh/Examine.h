// Checking an installer file the way the loader does, with the loader's own
// modules, and reporting what it holds. Owns nothing beyond one call.
// Raises InstallerFault naming the first fault found.
#pragma once

#include <stdint.h>

#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/Base.h"

class InstallerFault : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

struct InspectOptions {
  std::ostream* Report = nullptr;  // the readable report; none: quiet
  bool Progress = false;           // progress of the program's decoding on stderr
  // Beyond what the loader reads: every chunk CRC of both blocks and every
  // language's messages. Extraction, like the loader, leaves them out.
  bool EveryCheck = true;
};

// Runs every check in the loader's order: the table's Version and TableCrc,
// the file size, the SetupDataId, both blocks' CRCs, both LZMA streams, the
// program's CRC, every language's messages. Returns the decoded program.
// The program comes in the loader's own zero-filled buffer: large ones cost
// no extra pass over their memory.
TByteBuffer InspectInstaller(const std::string& path, const InspectOptions& options);
