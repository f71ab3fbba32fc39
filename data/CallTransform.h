// The call-instruction transform: the 32-bit operands of x86 E8 (call) and
// E9 (jmp) instructions turned from relative to absolute form and back.
#pragma once

#include <stdint.h>

// Encode turns relative operands absolute (before compression); decode
// restores them. Works in place; a buffer of fewer than 5 bytes is kept.
void ConvertCallTargets(uint8_t* buffer, int32_t size, bool encode);

// The same transform over a buffer that fills from the front: converts the
// instructions that start at `from` or later and end within the first
// `available` bytes, and returns where the next call goes on (at most
// `available`). Every byte before the returned position is final. Calls
// with growing `available` ending at the buffer's size give the bytes of
// one ConvertCallTargets over the whole buffer. `origin` is where the
// buffer starts in the whole: a window that slides over a long program
// gives the bytes of the whole buffer's transform.
int32_t ConvertCallTargetsPart(uint8_t* buffer, int32_t from, int32_t available, bool encode,
                               uint32_t origin = 0);
