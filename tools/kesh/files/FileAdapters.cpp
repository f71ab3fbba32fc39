// The tools' file behind TCustomFile: an open file of the file seam, whose
// EFileFailure becomes the loader's EFileError with the same text and
// Windows number.

#include "tools/kesh/files/FileAdapters.h"

namespace {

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
