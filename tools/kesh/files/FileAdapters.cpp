// The tools' files behind TCustomFile: a byte vector in memory and an open
// file of the file seam, whose EFileFailure becomes the loader's EFileError
// with the same text and Windows number.

#include "tools/kesh/files/FileAdapters.h"

#include <string.h>

#include <algorithm>

namespace {

constexpr uint32_t ErrorWriteFault = 29;

[[noreturn]] void RaiseFileError(const EFileFailure& failure) {
  const std::string text = failure.what();
  throw EFileError(Text(text.data(), text.size()), failure.ErrorCode);
}

// Runs a step of the file seam, its failure raised as EFileError.
template <typename Step>
auto AsFileError(Step step) -> decltype(step()) {
  try {
    return step();
  } catch (const EFileFailure& failure) {
    RaiseFileError(failure);
  }
}

}  // namespace

TMemoryFile::TMemoryFile(std::vector<uint8_t> bytes) : Bytes_(std::move(bytes)) {}

uint64_t TMemoryFile::GetPosition() { return Position_; }

uint64_t TMemoryFile::GetSize() { return Bytes_.size(); }

uint32_t TMemoryFile::Read(void* buffer, uint32_t count) {
  if (Position_ >= Bytes_.size()) return 0;
  const uint64_t left = Bytes_.size() - Position_;
  const uint32_t piece = uint32_t(std::min<uint64_t>(count, left));
  if (piece) memcpy(buffer, Bytes_.data() + Position_, piece);
  Position_ += piece;
  return piece;
}

void TMemoryFile::Seek(uint64_t offset) { Position_ = offset; }

void TMemoryFile::Write(const void* buffer, uint32_t count) {
  const uint64_t end = Position_ + count;
  if (end > Bytes_.max_size()) {
    static const char text[] = "memory file: write beyond the addressable size";
    throw EFileError(Text(text), ErrorWriteFault);
  }
  if (end > Bytes_.size()) Bytes_.resize(size_t(end));
  if (count) memcpy(Bytes_.data() + Position_, buffer, count);
  Position_ = end;
}

TSystemFile::TSystemFile(const std::string& path, Mode mode)
    : File_(AsFileError([&] { return TFileHandle(path, mode); })) {}

uint64_t TSystemFile::GetPosition() {
  return AsFileError([&] { return File_.Position(); });
}

uint64_t TSystemFile::GetSize() {
  return AsFileError([&] { return File_.Size(); });
}

uint32_t TSystemFile::Read(void* buffer, uint32_t count) {
  return AsFileError([&] { return File_.Read(buffer, count); });
}

void TSystemFile::Seek(uint64_t offset) {
  AsFileError([&] { File_.Seek(offset); });
}

void TSystemFile::Write(const void* buffer, uint32_t count) {
  AsFileError([&] { File_.WriteAll(buffer, count); });
}
