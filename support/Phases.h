// The phases of a loader run, and KESH_PHASE(Name), the mark at the end of
// phase Name: nothing in the shipped loader (the name is still checked),
// the clock of the benchmark's phase profile where bench/PhaseMarks.h,
// force-included into that build only, defines it first.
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

#ifndef KESH_PHASE
#define KESH_PHASE(phase) ((void)TPhase::phase)
#endif
