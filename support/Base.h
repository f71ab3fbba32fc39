// Run-time base shared by every module: the owned 8-bit text, the byte
// buffer, the general exception hierarchy and little-endian field access.
// Owns nothing global. Raises EOutOfMemory when an allocation is refused.
#pragma once

#include <stddef.h>
#include <stdint.h>

// An owned sequence of 8-bit characters with its length. The storage always
// carries one zero byte after the last character, so Win32 calls can take
// CStr(); the content itself may hold zero bytes (setup record strings do).
class Text {
public:
  Text() = default;
  Text(const char* zeroTerminated);
  Text(const char* bytes, size_t length);
  Text(const Text& other);
  Text(Text&& other) noexcept;
  Text& operator=(const Text& other);
  Text& operator=(Text&& other) noexcept;
  ~Text();

  const char* Data() const { return Data_ ? Data_ : ""; }
  const char* CStr() const { return Data(); }
  uint32_t Length() const { return Length_; }
  bool Empty() const { return Length_ == 0; }
  char operator[](uint32_t index) const { return Data_[index]; }

  // Gives the text exactly `length` bytes; new bytes are zero. The content
  // before `length` is kept. MutableData() is valid until the next change.
  void Resize(uint32_t length);
  char* MutableData() { return Data_; }

  Text& Append(const char* bytes, size_t length);
  Text& Append(const Text& other) { return Append(other.Data(), other.Length()); }
  Text& Append(const char* zeroTerminated);
  Text& Append(char character) { return Append(&character, 1); }

  // The first `length` bytes (all of them when the text is shorter).
  Text Left(uint32_t length) const;
  // From byte `start` (0-based) to the end; empty when start is beyond it.
  Text From(uint32_t start) const;

  bool operator==(const Text& other) const;
  bool operator!=(const Text& other) const { return !(*this == other); }

  static Text FromSigned(int32_t value);
  static Text FromUnsigned(uint32_t value);
  static Text FromUnsigned64(uint64_t value);
  static Text FromUnsignedHex(uint32_t value);  // upper-case, no leading zeros

private:
  void Reserve(size_t capacity);

  char* Data_ = nullptr;    // null or Capacity_ + 1 bytes, zero after Length_
  uint32_t Length_ = 0;     // bytes in use, never above Capacity_
  uint32_t Capacity_ = 0;   // bytes usable for content
};

Text operator+(const Text& left, const Text& right);

// Replaces %1..%9 by the arguments and %% by %; anything else stays.
// A null template gives the empty text.
Text ExpandPlaceholders(const char* templateText, const Text* args, uint32_t argCount);

// The general error: carries a finished message text, ready to be shown.
class Exception {
public:
  explicit Exception(Text message) : Message_(static_cast<Text&&>(message)) {}
  virtual ~Exception();
  const Text& Message() const { return Message_; }

private:
  Text Message_;
};

// The silent abort: raised after a box has been shown or when the user
// declined to go on. It is never shown itself.
class EAbort : public Exception {
public:
  EAbort() : Exception(Text()) {}
};

class EOutOfMemory : public Exception {
public:
  EOutOfMemory() : Exception("Out of memory") {}
};

[[noreturn]] void RaiseOutOfMemory();

// True when the processor has SSE2 and the system keeps its registers for
// each thread (the platform's part; support/win32/Base.cpp on Windows).
bool SystemRunsSse2();

// A zero-filled, owned block of bytes: fixed at construction, or grown as
// it is filled so that memory follows the data that has arrived.
class TByteBuffer {
public:
  TByteBuffer() = default;
  explicit TByteBuffer(uint32_t size);  // raises EOutOfMemory
  TByteBuffer(TByteBuffer&& other) noexcept;
  TByteBuffer& operator=(TByteBuffer&& other) noexcept;
  TByteBuffer(const TByteBuffer&) = delete;
  TByteBuffer& operator=(const TByteBuffer&) = delete;
  ~TByteBuffer();

  uint8_t* Data() { return Data_; }
  const uint8_t* Data() const { return Data_; }
  uint32_t Size() const { return Size_; }

  // Keeps address space for `size` bytes where the system can (Windows),
  // so that Grow commits pages in place; takes no memory. Without it, or
  // where the space is not free, Grow doubles a heap block instead.
  void Reserve(uint32_t size);
  // Makes the first `size` bytes usable, keeping the content; the new bytes
  // are zero. Data() may move. Raises EOutOfMemory.
  void Grow(uint32_t size);

private:
  // The platform's part (support/win32/Base.cpp on Windows).
  bool CommitReserved(uint32_t size);  // the pages up to `size` bytes
  void Release();

  uint8_t* Data_ = nullptr;
  uint32_t Size_ = 0;
  uint32_t Capacity_ = 0;  // bytes usable without another allocation
  uint32_t Reserved_ = 0;  // address space kept by Reserve; 0 for a heap block
};

// Little-endian fields, read and written byte by byte: the one set used by
// the product, kesh, the fuzz targets and the tests.
inline uint16_t ReadLE16(const uint8_t* bytes) {
  return uint16_t(bytes[0] | bytes[1] << 8);
}
inline uint32_t ReadLE32(const uint8_t* bytes) {
  return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
         uint32_t(bytes[3]) << 24;
}
inline void WriteLE16(uint8_t* bytes, uint32_t value) {
  bytes[0] = uint8_t(value);
  bytes[1] = uint8_t(value >> 8);
}
inline void WriteLE32(uint8_t* bytes, uint32_t value) {
  bytes[0] = uint8_t(value);
  bytes[1] = uint8_t(value >> 8);
  bytes[2] = uint8_t(value >> 16);
  bytes[3] = uint8_t(value >> 24);
}
// Appends the four bytes of `value` to a byte container (std::vector<uint8_t>).
template <typename Bytes>
void AppendLE32(Bytes& out, uint32_t value) {
  uint8_t bytes[4];
  WriteLE32(bytes, value);
  out.insert(out.end(), bytes, bytes + 4);
}
