// The platform-free part of TFileHandle: its ownership. The halves in
// posix/ and win32/ open, use and close what it holds.

#include "tools/kesh/files/FileSystem.h"

#include <utility>

TFileHandle::~TFileHandle() {
  if (IsOpen()) CloseNative(Native_);
}

TFileHandle::TFileHandle(TFileHandle&& other) noexcept
    : Native_(std::exchange(other.Native_, -1)), Path_(std::move(other.Path_)) {}

TFileHandle& TFileHandle::operator=(TFileHandle&& other) noexcept {
  if (this != &other) {
    if (IsOpen()) CloseNative(Native_);
    Native_ = std::exchange(other.Native_, -1);
    Path_ = std::move(other.Path_);
  }
  return *this;
}
