// The portable half of Base, for every system but Windows: no address space
// is reserved (support/win32/Base.cpp does that), so a TByteBuffer's heap
// block grows by doubling.

#include "support/Base.h"

#include <stdlib.h>

void TByteBuffer::Reserve(uint32_t) {}
bool TByteBuffer::CommitReserved(uint32_t) { return false; }
void TByteBuffer::Release() { free(Data_); }
