// kesh's extraction of the setup program piece by piece: each piece that
// has passed the block's chunk CRCs and the LZMA decoder is transformed
// back, added to the program's CRC and handed on at once, on a second
// thread while the next piece is decoded, so that memory stays small
// whatever the program's size. The checks and their texts are the loader's
// own (data/SetupData.h); the CRC is known only after the last piece.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>

#include "data/Struct.h"
#include "support/FileClass.h"

// Takes each checked piece of the program, in order, on the second thread;
// what it raises ends the extraction and is raised again to the caller.
using TProgramPieceSink = std::function<void(const uint8_t* bytes, size_t size)>;
// Told how many bytes have been decoded, in steps of about 1 MiB and at the end.
using TProgramStreamProgress = std::function<void(uint32_t done)>;

// Reads the program block at ProgramOffset and gives the program's
// ProgramSize bytes to `sink`, then compares ProgramCrc: the bytes handed
// on are the program only when this returns.
void StreamSetupProgram(const TLoaderOffsetTable& table, TCustomFile& installer,
                        const TProgramPieceSink& sink, const TProgramStreamProgress& progress);
