// The Windows half of Base: the address space a TByteBuffer reserves, so
// that it grows by committing pages in place rather than by copying, and
// whether the system runs SSE2 code.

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

// Windows 95 and an NT 4.0 without SSE support switch threads without the
// vector registers; IsProcessorFeaturePresent, where the system has it,
// tells the processor's and the system's part at once.
bool SystemRunsSse2() {
  using TIsProcessorFeaturePresent = BOOL(WINAPI*)(DWORD feature);
  const auto present = reinterpret_cast<TIsProcessorFeaturePresent>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleA("kernel32.dll"), "IsProcessorFeaturePresent")));
  return present && present(PF_XMMI64_INSTRUCTIONS_AVAILABLE);
}

void TByteBuffer::Release() {
  if (Reserved_)
    VirtualFree(Data_, 0, MEM_RELEASE);
  else
    free(Data_);
}
