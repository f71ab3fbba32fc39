// The CRC-32 a bit at a time, straight from the polynomial, and the check
// of ComputeCrc32 against it at every alignment and at the lengths around
// the steps of each path (16 and 64 bytes folded, 8 sliced, 1 through the
// table); shared by the native and the Win32 tests, whose processors and
// systems take different paths.
#pragma once

#include <gtest/gtest.h>

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "support/Crc32.h"

namespace {

// The CRC register one bit at a time, as the polynomial defines it.
uint32_t ReferenceCrc32(const uint8_t* bytes, size_t length) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < length; ++i) {
    crc ^= bytes[i];
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return ~crc;
}

std::vector<uint8_t> NoiseBytes(size_t size, uint32_t seed) {
  std::vector<uint8_t> bytes(size);
  for (uint8_t& byte : bytes) byte = uint8_t((seed = seed * 1103515245u + 12345u) >> 16);
  return bytes;
}

inline void ExpectTheBitAtATimeDefinition() {
  const std::vector<uint8_t> noise = NoiseBytes(70000, 7);
  for (size_t offset = 0; offset < 16; ++offset)
    for (size_t length = 0; length <= 300; ++length)
      ASSERT_EQ(ComputeCrc32(noise.data() + offset, length),
                ReferenceCrc32(noise.data() + offset, length))
          << "offset " << offset << ", length " << length;
  for (size_t length : {4095, 4096, 4097, 65536, 69999 - 3})
    for (size_t offset : {0, 1, 3})
      EXPECT_EQ(ComputeCrc32(noise.data() + offset, length),
                ReferenceCrc32(noise.data() + offset, length))
          << "offset " << offset << ", length " << length;
}

}  // namespace
