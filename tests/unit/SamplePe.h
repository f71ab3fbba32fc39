// A minimal PE32 image with one .rsrc section holding given resources:
// the stand-in for the loader in native tests, which never run it.
// Owns nothing; raises nothing.
#pragma once

#include <stdint.h>

#include <vector>

struct TSampleResource {
  uint32_t TypeId = 10;  // RT_RCDATA
  uint32_t NameId = 11111;
  uint32_t LanguageId = 0x0409;
  std::vector<uint8_t> Data;
};

// The image: headers at 0, the resource section's raw data at 0x200 (RVA
// 0x1000), then `trailer` bytes of 0xCC standing in for the rest of a file.
std::vector<uint8_t> BuildSamplePe(const std::vector<TSampleResource>& resources,
                                   uint32_t trailer = 0);
