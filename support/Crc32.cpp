// CRC-32: the tables and the register update, eight bytes a step (slicing
// by 8) and the last few bytes one at a time.

#include "support/Crc32.h"

#include <atomic>

#include "support/Base.h"

namespace {

// Table k (entries 256 k to 256 k + 255) gives the register after byte n
// followed by k zero bytes; table 0 is the byte-at-a-time table.
// Zero-initialised, so the tables take no room in the file; filled before
// Crc32TablesReady is set.
uint32_t Crc32Tables[8 * 256];
std::atomic<uint32_t> Crc32TablesReady{0};  // 1 once all eight tables are complete

// Two threads that meet empty tables may both fill them with the same
// values; the flag's release store orders the tables before it.
void FillCrc32Tables() {
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    Crc32Tables[n] = c;
  }
  // One more zero byte after the entry 256 places back.
  for (uint32_t i = 256; i < 8 * 256; ++i)
    Crc32Tables[i] = (Crc32Tables[i - 256] >> 8) ^ Crc32Tables[Crc32Tables[i - 256] & 0xFF];
  Crc32TablesReady.exchange(1, std::memory_order_release);
}

// Entry n of table k.
inline uint32_t Slice(int k, uint32_t n) { return Crc32Tables[k * 256 + n]; }

inline uint32_t UpdateByte(uint32_t crc, uint8_t byte) {
  return Slice(0, (crc ^ byte) & 0xFF) ^ (crc >> 8);
}

}  // namespace

uint32_t ContinueCrc32(uint32_t crc, const void* buffer, size_t length) {
  if (Crc32TablesReady.load(std::memory_order_acquire) == 0) FillCrc32Tables();
  const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
  for (; length >= 8; length -= 8, bytes += 8) {
    const uint32_t low = ReadLE32(bytes) ^ crc;
    const uint32_t high = ReadLE32(bytes + 4);
    crc = Slice(7, low & 0xFF) ^ Slice(6, (low >> 8) & 0xFF) ^ Slice(5, (low >> 16) & 0xFF) ^
          Slice(4, low >> 24) ^ Slice(3, high & 0xFF) ^ Slice(2, (high >> 8) & 0xFF) ^
          Slice(1, (high >> 16) & 0xFF) ^ Slice(0, high >> 24);
  }
  for (; length > 0; --length) crc = UpdateByte(crc, *bytes++);
  return crc;
}

uint32_t ComputeCrc32(const void* buffer, size_t length) {
  return ~ContinueCrc32(0xFFFFFFFFu, buffer, length);
}
