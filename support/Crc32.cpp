// CRC-32: the tables and the register update, sixteen bytes a step by
// carry-less multiplication where the processor and the system allow it,
// else eight bytes a step (slicing by 8), and the last few bytes one at a
// time.

#include "support/Crc32.h"

#include <atomic>

#include "support/Base.h"

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#include <emmintrin.h>
#include <wmmintrin.h>
#define KESH_CRC32_FOLDING 1
#endif

namespace {

// Table k (entries 256 k to 256 k + 255) gives the register after byte n
// followed by k zero bytes; table 0 is the byte-at-a-time table.
// Zero-initialised, so the tables take no room in the file; filled before
// Crc32TablesReady is set.
uint32_t Crc32Tables[8 * 256];
std::atomic<uint32_t> Crc32TablesReady{0};  // 1 once all eight tables are complete
bool Crc32Folding = false;  // PCLMULQDQ may be used; set before Crc32TablesReady

#ifdef KESH_CRC32_FOLDING
// PCLMULQDQ and SSE2 are there, and the system keeps the vector registers.
bool ProcessorFolds() {
  unsigned eax, ebx, ecx, edx;
  if (!SystemRunsSse2() || !__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
  return (ecx & bit_PCLMUL) && (edx & bit_SSE2);
}

// One 16-byte lane moved 512 or 128 bits forward: its two halves times the
// constants x^(n+32) and x^(n-32) mod P (bit-reflected), added to `next`.
__attribute__((target("sse2,pclmul"))) inline __m128i Fold(__m128i lane, __m128i constants,
                                                           __m128i next) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(lane, constants, 0x00),
                                     _mm_clmulepi64_si128(lane, constants, 0x11)),
                       next);
}

// The register run over `length` bytes (at least 64, a multiple of 16):
// four lanes folded over 64 bytes a step, then into one, which is reduced
// to 64 and 32 bits and brought back to the register by Barrett reduction.
__attribute__((target("sse2,pclmul"))) uint32_t FoldCrc32(uint32_t crc, const uint8_t* bytes,
                                                          size_t length) {
  const __m128i* in = reinterpret_cast<const __m128i*>(bytes);
  __m128i lane1 = _mm_xor_si128(_mm_loadu_si128(in), _mm_cvtsi32_si128(int(crc)));
  __m128i lane2 = _mm_loadu_si128(in + 1);
  __m128i lane3 = _mm_loadu_si128(in + 2);
  __m128i lane4 = _mm_loadu_si128(in + 3);
  const __m128i by512 = _mm_set_epi32(0x00000001, int(0xC6E41596), 0x00000001, 0x54442BD4);
  for (in += 4, length -= 64; length >= 64; in += 4, length -= 64) {
    lane1 = Fold(lane1, by512, _mm_loadu_si128(in));
    lane2 = Fold(lane2, by512, _mm_loadu_si128(in + 1));
    lane3 = Fold(lane3, by512, _mm_loadu_si128(in + 2));
    lane4 = Fold(lane4, by512, _mm_loadu_si128(in + 3));
  }
  const __m128i by128 = _mm_set_epi32(0x00000000, int(0xCCAA009E), 0x00000001, 0x751997D0);
  lane1 = Fold(Fold(Fold(lane1, by128, lane2), by128, lane3), by128, lane4);
  for (; length >= 16; ++in, length -= 16) lane1 = Fold(lane1, by128, _mm_loadu_si128(in));
  // 128 to 64 bits, then 64 to 32 (each appends 32 zero bits to the message).
  lane1 = _mm_xor_si128(_mm_srli_si128(lane1, 8), _mm_clmulepi64_si128(lane1, by128, 0x10));
  const __m128i low32 = _mm_set_epi32(0, 0, 0, -1);
  const __m128i by64 = _mm_set_epi32(0, 0, 0x00000001, 0x63CD6124);
  lane1 = _mm_xor_si128(_mm_srli_si128(lane1, 4),
                        _mm_clmulepi64_si128(_mm_and_si128(lane1, low32), by64, 0x00));
  // Barrett: the quotient by mu, times the polynomial, taken off.
  const __m128i barrett = _mm_set_epi32(0x00000001, int(0xF7011641), 0x00000001, int(0xDB710641));
  __m128i product = _mm_clmulepi64_si128(_mm_and_si128(lane1, low32), barrett, 0x10);
  product = _mm_clmulepi64_si128(_mm_and_si128(product, low32), barrett, 0x00);
  return uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(_mm_xor_si128(lane1, product), 4)));
}
#endif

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
#ifdef KESH_CRC32_FOLDING
  Crc32Folding = ProcessorFolds();
#endif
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
#ifdef KESH_CRC32_FOLDING
  if (Crc32Folding && length >= 64) {
    const size_t folded = length & ~size_t(15);
    crc = FoldCrc32(crc, bytes, folded);
    bytes += folded;
    length -= folded;
  }
#endif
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

bool Crc32Folds() {
  if (Crc32TablesReady.load(std::memory_order_acquire) == 0) FillCrc32Tables();
  return Crc32Folding;
}

uint32_t ComputeCrc32(const void* buffer, size_t length) {
  return ~ContinueCrc32(0xFFFFFFFFu, buffer, length);
}
