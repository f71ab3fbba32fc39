// Run-time base: texts and their placeholders, byte buffers and the
// general exception.

#include "support/Base.h"

#include <stdlib.h>
#include <string.h>

// Supplies the growable Text, number formatting, the zero-filled TByteBuffer and the expansion of
// message templates. Text's constructors, copies and joins go through Append, which gets its room
// from Reserve and keeps a zero byte after the contents. Each object frees its own memory, and a
// move leaves the source empty. A failed allocation ends in RaiseOutOfMemory, so callers get an
// exception and no null result.
void RaiseOutOfMemory() { throw EOutOfMemory(); }

Exception::~Exception() = default;

Text::Text(const char* zeroTerminated) { Append(zeroTerminated); }

Text::Text(const char* bytes, size_t length) { Append(bytes, length); }

Text::Text(const Text& other) { Append(other); }

Text::Text(Text&& other) noexcept
    : Data_(other.Data_), Length_(other.Length_), Capacity_(other.Capacity_) {
  // Without this both destructors would free the same block.
  other.Data_ = nullptr;
  other.Length_ = other.Capacity_ = 0;
}

Text& Text::operator=(const Text& other) {
  // Assigning a text to itself must be skipped, as setting the length to 0 would lose its
  // contents. Otherwise the old buffer is reused when it is large enough.
  if (this != &other) {
    Length_ = 0;
    Append(other);
  }
  return *this;
}

Text& Text::operator=(Text&& other) noexcept {
  if (this != &other) {
    free(Data_);
    Data_ = other.Data_;
    Length_ = other.Length_;
    Capacity_ = other.Capacity_;
    other.Data_ = nullptr;
    other.Length_ = other.Capacity_ = 0;
  }
  return *this;
}

Text::~Text() { free(Data_); }

void Text::Reserve(size_t capacity) {
  // Data_ is tested too, so that an empty text asked for capacity 0 still gets the byte for its
  // terminator.
  if (capacity <= Capacity_ && Data_) return;
  if (capacity >= 0x7FFFFFF0u) RaiseOutOfMemory();
  // Growth by half keeps repeated appends cheap: from capacity 100, a request for 101 gives 150,
  // while one for 200 gives exactly 200.
  size_t grown = size_t(Capacity_) + Capacity_ / 2;
  if (grown > capacity && grown < 0x7FFFFFF0u) capacity = grown;
  // Kept in a local because a failed realloc leaves the old block alive, and Data_ must go on
  // owning it.
  char* data = static_cast<char*>(realloc(Data_, capacity + 1));
  if (!data) RaiseOutOfMemory();
  Data_ = data;
  Capacity_ = uint32_t(capacity);
}

void Text::Resize(uint32_t length) {
  Reserve(length);
  // Added bytes read as zero; shrinking keeps the capacity.
  if (length > Length_) memset(Data_ + Length_, 0, length - Length_);
  Length_ = length;
  Data_[Length_] = 0;
}

Text& Text::Append(const char* bytes, size_t length) {
  // `bytes` may point into this text, which Reserve may move.
  const bool inside = Data_ && bytes >= Data_ && bytes < Data_ + Length_;
  const size_t offset = inside ? size_t(bytes - Data_) : 0;
  Reserve(size_t(Length_) + length);
  // For "abc" appended from its own second character, offset 1 finds that character again in the
  // moved buffer.
  if (inside) bytes = Data_ + offset;
  // The length test keeps a null source away from memmove.
  if (length) memmove(Data_ + Length_, bytes, length);
  Length_ += uint32_t(length);
  Data_[Length_] = 0;
  return *this;
}

Text& Text::Append(const char* zeroTerminated) {
  // Null counts as an empty string.
  return Append(zeroTerminated, zeroTerminated ? strlen(zeroTerminated) : 0);
}

Text Text::Left(uint32_t length) const {
  return Text(Data(), length < Length_ ? length : Length_);
}

Text Text::From(uint32_t start) const {
  // The test also keeps Length_ - start from wrapping below zero.
  return start >= Length_ ? Text() : Text(Data() + start, Length_ - start);
}

bool Text::operator==(const Text& other) const {
  // Comparing lengths first keeps memcmp inside both texts; bytes after an embedded zero count as
  // well.
  return Length_ == other.Length_ && memcmp(Data(), other.Data(), Length_) == 0;
}

Text operator+(const Text& left, const Text& right) {
  Text result(left);
  result.Append(right);
  return result;
}

Text Text::FromUnsigned(uint32_t value) {
  char digits[10];
  int count = 0;
  // Digits come out lowest first, 207 as 7, 0, 2, and are appended backwards. The loop runs at
  // least once, so 0 gives "0"; ten places hold 4294967295.
  do {
    digits[count++] = char('0' + value % 10);
    value /= 10;
  } while (value);
  Text result;
  while (count) result.Append(digits[--count]);
  return result;
}

Text Text::FromUnsigned64(uint64_t value) {
  if (value <= 0xFFFFFFFFu) return FromUnsigned(uint32_t(value));
  // Splits off last digits until the rest fits 32 bits: 4294967296 becomes 429496729 followed by
  // '6'.
  return FromUnsigned64(value / 10).Append(char('0' + value % 10));
}

Text Text::FromSigned(int32_t value) {
  if (value >= 0) return FromUnsigned(uint32_t(value));
  // Negated as unsigned because -2147483648 has no positive int32_t counterpart.
  return Text("-") + FromUnsigned(0u - uint32_t(value));
}

Text Text::FromUnsignedHex(uint32_t value) {
  static const char HexDigits[] = "0123456789ABCDEF";
  char digits[8];
  int count = 0;
  // No prefix or leading zeros: 1006 gives "3EE".
  do {
    digits[count++] = HexDigits[value & 15];
    value >>= 4;
  } while (value);
  Text result;
  while (count) result.Append(digits[--count]);
  return result;
}

TByteBuffer::TByteBuffer(uint32_t size) : Size_(size), Capacity_(size) {
  if (size) {
    Data_ = static_cast<uint8_t*>(calloc(size, 1));
    if (!Data_) RaiseOutOfMemory();
  }
}

// The assignment releases this buffer first, so the members' initial values must be ones Release
// accepts.
TByteBuffer::TByteBuffer(TByteBuffer&& other) noexcept { *this = static_cast<TByteBuffer&&>(other); }

TByteBuffer& TByteBuffer::operator=(TByteBuffer&& other) noexcept {
  if (this != &other) {
    Release();
    Data_ = other.Data_;
    Size_ = other.Size_;
    Capacity_ = other.Capacity_;
    // Moves along with the data, since Grow uses it to choose between committing and realloc.
    Reserved_ = other.Reserved_;
    other.Data_ = nullptr;
    other.Size_ = other.Capacity_ = other.Reserved_ = 0;
  }
  return *this;
}

TByteBuffer::~TByteBuffer() { Release(); }

void TByteBuffer::Grow(uint32_t size) {
  if (size <= Size_) return;
  if (Reserved_) {
    // Reserved_ is a hard limit; a larger size raises and does not fall back to realloc.
    if (size > Reserved_ || !CommitReserved(size)) RaiseOutOfMemory();
    Size_ = size;
    return;
  }
  if (size > Capacity_) {
    // Doubling stops at the 32-bit maximum, as 0x80000000 * 2 would wrap to 0.
    const uint32_t doubled = Capacity_ > 0x7FFFFFFFu ? 0xFFFFFFFFu : Capacity_ * 2;
    const uint32_t capacity = size > doubled ? size : doubled;
    void* grown = realloc(Data_, capacity);
    if (!grown) RaiseOutOfMemory();
    Data_ = static_cast<uint8_t*>(grown);
    Capacity_ = capacity;
  }
  // realloc leaves new memory undefined, so each newly exposed byte is cleared here.
  memset(Data_ + Size_, 0, size - Size_);
  Size_ = size;
}

Text ExpandPlaceholders(const char* templateText, const Text* args, uint32_t argCount) {
  Text result;
  if (!templateText) return result;
  const char* position = templateText;
  for (;;) {
    const char* percent = strchr(position, '%');
    if (!percent) return result.Append(position);
    result.Append(position, size_t(percent - position));
    const char next = percent[1];
    // One digit is read, so "%10" is %1 followed by "0". Inserted arguments are not scanned again,
    // and a "%2" inside one stays as it is.
    if (next >= '1' && next <= '9' && uint32_t(next - '0') <= argCount) {
      result.Append(args[next - '1']);
      position = percent + 2;
    } else {
      result.Append('%');
      // "%%" yields one percent sign. Otherwise only the sign is passed, so with one argument "%2"
      // is kept whole, and a percent sign at the very end leaves the position on the terminator.
      position = next == '%' ? percent + 2 : percent + 1;
    }
  }
}
