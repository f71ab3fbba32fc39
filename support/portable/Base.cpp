// The portable half of Base, for every system but Windows: no address space
// is reserved (support/win32/Base.cpp does that), so a TByteBuffer's heap
// block grows by doubling; SSE2 is there wherever x86 code asks.

#include "support/Base.h"

#include <stdlib.h>

void TByteBuffer::Reserve(uint32_t) {}
// Every x86-64 processor has SSE2; other processors never ask.
bool SystemRunsSse2() { return true; }
bool TByteBuffer::CommitReserved(uint32_t) { return false; }
void TByteBuffer::Release() { free(Data_); }
