// The call-instruction transform: the 32-bit operands of x86 E8 (call) and
// E9 (jmp) instructions turned from relative to absolute form and back.
#pragma once

#include <stdint.h>

// Encode turns relative operands absolute (before compression); decode
// restores them. Works in place; a buffer of fewer than 5 bytes is kept.
void ConvertCallTargets(uint8_t* buffer, int32_t size, bool encode);
