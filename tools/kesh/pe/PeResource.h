// Finding a resource in a PE image without loading it: the resource
// directory tree (type, name, language) over the headers and sections that
// PeImage reads, with bounds checks, from any TCustomFile. Owns nothing.
// Raises std::runtime_error naming the fault.
#pragma once

#include <stdint.h>

#include <vector>

#include "support/FileClass.h"

// One language's data of a resource, as a place in the file.
struct TPeResourceData {
  uint32_t LanguageId = 0;
  uint64_t FileOffset = 0;
  uint32_t Size = 0;
};

constexpr uint32_t PeResourceTypeRcData = 10;

// Every language's data of the resource with numeric type and identifier;
// empty when the image has no such resource. Raises for a malformed image.
std::vector<TPeResourceData> FindPeResource(TCustomFile& image, uint32_t typeId,
                                           uint32_t nameId);
