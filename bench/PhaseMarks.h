/* The phase profile's marks, force-included (-include) into every module
   of the profile build of the loader, never into the shipped one: each
   KESH_PHASE(Name) adds the time since the previous mark to phase Name;
   the mark of Cleanup writes all phases to the file that KESH_PHASES
   names, one line a run. */
#pragma once

enum class TPhase {
  Image,      // process creation to WinMain: Wine maps the image and starts the DLLs
  Startup,    // WinMain to the open installer: DLL search, platform, common controls
  Records,    // offset table, setup records, language, prompt
  Directory,  // the private temporary directory and the program's file
  Commit,     // committing the program buffer's next piece
  Decode,     // chunk reads and CRCs, LZMA
  Transform,  // the call transform undone
  Crc,        // the program's CRC-32
  Write,      // the file's length and the one write
  Reread,     // the file opened again, identity, size and CRC-32 read back
  Window,     // the loader window
  Start,      // CreateProcessA
  Wait,       // the setup program's run
  Cleanup,    // deletion, directory, window, entries
  Count
};

void PhaseMark(TPhase phase);

#define KESH_PHASE(phase) PhaseMark(TPhase::phase)
