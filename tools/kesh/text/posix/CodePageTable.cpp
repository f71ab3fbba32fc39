// The glibc half of the code-page tables: an iconv descriptor each way,
// reset before every conversion and flushed after it, since glibc's CP1255
// and CP1258 hold a character back in case the next one combines with it;
// where Windows' tables say more than glibc's, Windows' say counts
// (WindowsAdditions.h).

#include "tools/kesh/text/CodePageTable.h"

#include <errno.h>
#include <iconv.h>

#include "tools/kesh/text/posix/WindowsAdditions.h"

namespace {

std::string IconvName(uint32_t codePage) {
  return codePage == 65001 ? "UTF-8" : "CP" + std::to_string(codePage);
}

class TIconv {
public:
  TIconv(const std::string& to, const std::string& from)
      : Handle(iconv_open(to.c_str(), from.c_str())) {}
  ~TIconv() {
    if (Valid()) iconv_close(Handle);
  }
  TIconv(const TIconv&) = delete;
  TIconv& operator=(const TIconv&) = delete;
  bool Valid() const { return Handle != iconv_t(-1); }

  // Converts all of `input`; false when iconv refuses it, calls its
  // conversion irreversible, or is left in the middle of a character.
  bool Convert(const std::string& input, std::string& output) {
    iconv(Handle, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(input.data());
    size_t inLeft = input.size();
    char buffer[64];
    output.clear();
    for (bool flushing = false;;) {
      char* out = buffer;
      size_t outLeft = sizeof buffer;
      const size_t done = flushing ? iconv(Handle, nullptr, nullptr, &out, &outLeft)
                                   : iconv(Handle, &in, &inLeft, &out, &outLeft);
      output.append(buffer, size_t(out - buffer));
      if (done == size_t(-1) && errno != E2BIG) return false;
      if (done != size_t(-1) && done > 0) return false;
      if (done != size_t(-1) && flushing) return true;
      if (inLeft == 0) flushing = true;
    }
  }

private:
  iconv_t Handle;
};

// The one character of valid UTF-8 `text`; false for more or fewer.
bool SingleCharacter(const std::string& text, uint32_t& codePoint) {
  const uint8_t lead = text.empty() ? 0 : uint8_t(text[0]);
  const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  if (text.empty() || text.size() != length) return false;
  codePoint = length == 1 ? lead : lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) codePoint = codePoint << 6 | (uint8_t(text[i]) & 0x3F);
  return true;
}

std::string Utf8Of(uint32_t codePoint) {
  if (codePoint < 0x80) return std::string(1, char(codePoint));
  if (codePoint < 0x800) return {char(0xC0 | codePoint >> 6), char(0x80 | (codePoint & 0x3F))};
  return {char(0xE0 | codePoint >> 12), char(0x80 | (codePoint >> 6 & 0x3F)),
          char(0x80 | (codePoint & 0x3F))};
}

}  // namespace

struct TCodePageTable::TState {
  uint32_t CodePage;
  TIconv Encoder;
  TIconv Decoder;
  explicit TState(uint32_t codePage)
      : CodePage(codePage), Encoder(IconvName(codePage), "UTF-8"), Decoder("UTF-8", IconvName(codePage)) {}
};

TCodePageTable::TCodePageTable(uint32_t codePage) : State_(new TState(codePage)) {}

TCodePageTable::~TCodePageTable() = default;

bool TCodePageTable::Valid() const { return State_->Encoder.Valid() && State_->Decoder.Valid(); }

bool TCodePageTable::Encode(const std::string& utf8, std::string& bytes) {
  uint32_t codePoint;
  if (SingleCharacter(utf8, codePoint) && WindowsWritesCharacter(State_->CodePage, codePoint, bytes))
    return true;
  return State_->Encoder.Convert(utf8, bytes);
}

bool TCodePageTable::Decode(const std::string& bytes, std::string& utf8) {
  if (State_->Decoder.Convert(bytes, utf8)) return true;
  uint32_t codePoint;
  if (!WindowsAddsCharacter(State_->CodePage, bytes, codePoint)) return false;
  utf8 = Utf8Of(codePoint);
  return true;
}

std::string UnknownCodePageText(uint32_t codePage) {
  return "code page " + std::to_string(codePage) + " is unknown to the C library's iconv (" +
         IconvName(codePage) + "), so kesh cannot write texts in it";
}
