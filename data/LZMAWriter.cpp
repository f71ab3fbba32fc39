// LZMA streams for TLZMADecompressor: the header within the reader's
// limits (data/LZMA.h) and liblzma's raw encoder, which this file owns for
// one call. Raises ECompressInternalError.

#include "data/LZMAWriter.h"

#include <lzma.h>

#include <algorithm>
#include <memory>
#include <string>

#include "data/LZMA.h"

namespace {

constexpr size_t EncodePieceSize = 1u << 20;

struct TStreamEnd {
  void operator()(lzma_stream* stream) const { lzma_end(stream); }
};

[[noreturn]] void RaiseEncoderError(const std::string& text) {
  throw ECompressInternalError(Text(text.data(), text.size()));
}

std::string SettingsText(const TLzmaSettings& s) {
  return "lc=" + std::to_string(s.Lc) + " lp=" + std::to_string(s.Lp) +
         " pb=" + std::to_string(s.Pb) + " dict=" + std::to_string(s.DictionarySize);
}

// The properties byte; the settings are checked against the reader's
// limits, liblzma's own are checked when the encoder starts.
uint8_t PropertiesByte(const TLzmaSettings& s) {
  if (s.Lc > 8 || s.Lp > 4 || s.Pb > 4 || s.DictionarySize > LzmaMaxDictionarySize)
    RaiseEncoderError("LZMA settings out of range (" + SettingsText(s) + ")");
  return uint8_t((s.Pb * 5 + s.Lp) * 9 + s.Lc);
}

}  // namespace

uint32_t FittedDictionarySize(uint64_t contentSize) {
  for (uint32_t size = 1u << 16; size < LzmaMaxDictionarySize; size <<= 1) {
    if (contentSize <= size) return size;
    if (contentSize <= size + size / 2) return size + size / 2;
  }
  return LzmaMaxDictionarySize;
}

Bytes EncodeLzmaStream(const uint8_t* content, size_t size, const TLzmaSettings& settings,
                       const TEncodeProgress& progress) {
  const uint8_t properties = PropertiesByte(settings);
  lzma_options_lzma options;
  // The default preset: x86 code of a 100 MB program packs in reasonable time.
  if (lzma_lzma_preset(&options, LZMA_PRESET_DEFAULT))
    RaiseEncoderError("liblzma has no default preset");
  options.lc = settings.Lc;
  options.lp = settings.Lp;
  options.pb = settings.Pb;
  options.dict_size = settings.DictionarySize;
  const lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};

  lzma_stream stream = LZMA_STREAM_INIT;
  const lzma_ret started = lzma_raw_encoder(&stream, filters);
  if (started != LZMA_OK)
    RaiseEncoderError("liblzma refuses the LZMA settings (" + SettingsText(settings) +
                      "): error " + std::to_string(int(started)));
  std::unique_ptr<lzma_stream, TStreamEnd> owner(&stream);

  Bytes out(LzmaStreamHeaderSize);
  out[0] = properties;
  WriteLE32(&out[1], settings.DictionarySize);
  size_t used = out.size();
  out.resize(used + size + size / 8 + 4096);
  // The encoder's output does not depend on how its input is cut, so the
  // pieces only pace the progress line.
  size_t given = 0;  // bytes of `content` handed to the encoder so far
  for (;;) {
    if (stream.avail_in == 0 && given < size) {
      stream.next_in = content + given;
      stream.avail_in = std::min(EncodePieceSize, size - given);
      given += stream.avail_in;
    }
    if (used == out.size()) out.resize(out.size() * 2);
    stream.next_out = out.data() + used;
    stream.avail_out = out.size() - used;
    const lzma_ret result = lzma_code(&stream, given == size ? LZMA_FINISH : LZMA_RUN);
    used = out.size() - stream.avail_out;
    if (result == LZMA_STREAM_END) break;
    if (result != LZMA_OK) RaiseEncoderError("LZMA encoding failed: error " + std::to_string(int(result)));
    if (progress) progress(given - stream.avail_in);
  }
  if (progress) progress(size);
  out.resize(used);
  return out;
}
