// CRC-32 of zlib (reflected polynomial 0xEDB88320) over byte buffers. Owns
// eight 256-entry tables (slicing by 8) and whether the processor's
// carry-less multiplication is used, settled on first use and published
// once complete.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Runs the CRC register `crc` over the bytes; no inversion at either end.
uint32_t ContinueCrc32(uint32_t crc, const void* buffer, size_t length);
// The one-shot CRC-32, equal to zlib's crc32 of the same bytes.
uint32_t ComputeCrc32(const void* buffer, size_t length);
// Whether the register update uses carry-less multiplication, as settled on
// first use.
bool Crc32Folds();
