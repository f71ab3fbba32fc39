// The Windows half of Base: the address space a TByteBuffer reserves, so
// that it grows by committing pages in place rather than by copying.

#include "support/Base.h"

#include <stdlib.h>

#include "support/Win32.h"

void TByteBuffer::Reserve(uint32_t size) {
  if (Data_ || !size) return;
  Data_ = static_cast<uint8_t*>(VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS));
  if (Data_) Reserved_ = size;
}

// Committed pages come zero-filled.
bool TByteBuffer::CommitReserved(uint32_t size) {
  return VirtualAlloc(Data_ + Size_, size - Size_, MEM_COMMIT, PAGE_READWRITE) != nullptr;
}

void TByteBuffer::Release() {
  if (Reserved_)
    VirtualFree(Data_, 0, MEM_RELEASE);
  else
    free(Data_);
}
