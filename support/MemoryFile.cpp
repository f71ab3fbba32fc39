// The memory file: reads and writes over the byte vector it owns.

#include "support/MemoryFile.h"

#include <string.h>

#include <algorithm>

// Reads and writes share one cursor, which Seek sets unchecked, so each transfer tests it against
// the vector before copying.
TMemoryFile::TMemoryFile(std::vector<uint8_t> bytes) : Bytes_(std::move(bytes)) {}

uint64_t TMemoryFile::GetPosition() { return Position_; }

uint64_t TMemoryFile::GetSize() { return Bytes_.size(); }

uint32_t TMemoryFile::Read(void* buffer, uint32_t count) {
  // Keeps the subtraction below from wrapping when the cursor lies past the end.
  if (Position_ >= Bytes_.size()) return 0;
  const uint64_t left = Bytes_.size() - Position_;
  const uint32_t piece = uint32_t(std::min<uint64_t>(count, left));
  if (piece) memcpy(buffer, Bytes_.data() + Position_, piece);
  Position_ += piece;
  return piece;
}

void TMemoryFile::Seek(uint64_t offset) { Position_ = offset; }

void TMemoryFile::Write(const void* buffer, uint32_t count) {
  constexpr uint32_t ErrorWriteFault = 29;
  const uint64_t end = Position_ + count;
  // A wrapped sum is smaller than the cursor: 2^64 - 1 plus 2 gives 1.
  if (end < Position_ || end > Bytes_.max_size())
    throw EFileError(Text("memory file: write beyond the addressable size"), ErrorWriteFault);
  // Even a zero count extends the file: size 4, cursor 10 gives size 10.
  if (end > Bytes_.size()) Bytes_.resize(size_t(end));
  if (count) memcpy(Bytes_.data() + Position_, buffer, count);
  Position_ = end;
}
