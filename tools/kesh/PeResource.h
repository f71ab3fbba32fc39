// Finding a resource in a PE image without loading it: the headers, the
// section table and the resource directory tree (type, name, language),
// read with bounds checks from any byte source. Owns nothing.
// Raises std::runtime_error naming the fault.
#pragma once

#include <stdint.h>

#include <functional>
#include <vector>

// Random access to an image: Size bytes, ReadAt fills `count` bytes at
// `offset` (the caller keeps every request inside Size).
struct PeByteSource {
  uint64_t Size = 0;
  std::function<void(uint64_t offset, uint8_t* buffer, uint32_t count)> ReadAt;
};

PeByteSource PeSourceOfBytes(const std::vector<uint8_t>& bytes);

// One language's data of a resource, as a place in the file.
struct PeResourceData {
  uint32_t LanguageId = 0;
  uint64_t FileOffset = 0;
  uint32_t Size = 0;
};

constexpr uint32_t PeResourceTypeRcData = 10;

// Every language's data of the resource with numeric type and identifier;
// empty when the image has no such resource. Raises for a malformed image.
std::vector<PeResourceData> FindPeResource(const PeByteSource& image, uint32_t typeId,
                                           uint32_t nameId);
