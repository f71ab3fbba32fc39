// CRC-32: the table and the byte-at-a-time register update.

#include "data/Crc32.h"

#include <atomic>

namespace {

uint32_t Crc32Table[256];                  // filled before Crc32TableReady is set
std::atomic<uint32_t> Crc32TableReady{0};  // 1 once Crc32Table is complete

// Two threads that meet an empty table may both fill it with the same
// values; the flag's release store orders the table before it.
void FillCrc32Table() {
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    Crc32Table[n] = c;
  }
  Crc32TableReady.exchange(1, std::memory_order_release);
}

}  // namespace

uint32_t ContinueCrc32(uint32_t crc, const void* buffer, int32_t length) {
  if (Crc32TableReady.load(std::memory_order_acquire) == 0) FillCrc32Table();
  const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
  for (int32_t i = 0; i < length; ++i) crc = Crc32Table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

uint32_t ComputeCrc32(const void* buffer, int32_t length) {
  return ~ContinueCrc32(0xFFFFFFFFu, buffer, length);
}
