// The writing side of the installer data: raw LZMA1 streams behind their
// 5-byte header, blocks framed in CRC-checked chunks, setup records.
// Owns only the bytes it returns. Raises std::runtime_error.

#include "tools/kesh/pack/BlockWriter.h"

#include <lzma.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "support/Base.h"
#include "support/Crc32.h"

namespace {

constexpr size_t ChunkDataSize = 4096;
constexpr size_t EncodePieceSize = 1u << 20;
constexpr uint32_t MaxDictionarySize = 33554432;

uint32_t Crc32Of(const uint8_t* data, size_t size) {
  if (size > 0x7FFFFFFFu) throw std::runtime_error("block piece too large for CRC-32");
  return ComputeCrc32(data, size);
}

struct StreamEnd {
  void operator()(lzma_stream* stream) const { lzma_end(stream); }
};

std::string SettingsText(const LzmaSettings& s) {
  return "lc=" + std::to_string(s.Lc) + " lp=" + std::to_string(s.Lp) +
         " pb=" + std::to_string(s.Pb) + " dict=" + std::to_string(s.DictionarySize);
}

void CheckSettings(const LzmaSettings& s) {
  // The loader's reader accepts at most 32 MiB and a properties byte of at
  // most 224; liblzma's own limits are checked when the encoder starts.
  if (s.Lc > 8 || s.Lp > 4 || s.Pb > 4 || s.DictionarySize > MaxDictionarySize)
    throw std::runtime_error("LZMA settings out of range (" + SettingsText(s) + ")");
}

}  // namespace

Bytes EncodeLzmaStream(const uint8_t* content, size_t size, const LzmaSettings& settings,
                       const EncodeProgress& progress) {
  CheckSettings(settings);
  lzma_options_lzma options;
  // The default preset: x86 code of a 100 MB program packs in reasonable time.
  if (lzma_lzma_preset(&options, LZMA_PRESET_DEFAULT))
    throw std::runtime_error("liblzma has no default preset");
  options.lc = settings.Lc;
  options.lp = settings.Lp;
  options.pb = settings.Pb;
  options.dict_size = settings.DictionarySize;
  const lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};

  lzma_stream stream = LZMA_STREAM_INIT;
  const lzma_ret started = lzma_raw_encoder(&stream, filters);
  if (started != LZMA_OK)
    throw std::runtime_error("liblzma refuses the LZMA settings (" + SettingsText(settings) +
                             "): error " + std::to_string(int(started)));
  std::unique_ptr<lzma_stream, StreamEnd> owner(&stream);

  Bytes out;
  out.push_back(uint8_t((settings.Pb * 5 + settings.Lp) * 9 + settings.Lc));
  AppendLE32(out, settings.DictionarySize);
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
    if (result != LZMA_OK)
      throw std::runtime_error("LZMA encoding failed: error " + std::to_string(int(result)));
    if (progress) progress(given - stream.avail_in);
  }
  if (progress) progress(size);
  out.resize(used);
  return out;
}

Bytes FrameBlock(const Bytes& dataStream, uint8_t isCompressed) {
  Bytes payload;
  for (size_t at = 0; at < dataStream.size(); at += ChunkDataSize) {
    const size_t piece = std::min(ChunkDataSize, dataStream.size() - at);
    AppendLE32(payload, Crc32Of(dataStream.data() + at, piece));
    payload.insert(payload.end(), dataStream.begin() + at, dataStream.begin() + at + piece);
  }
  if (payload.size() > 0xFFFFFFFFu) throw std::runtime_error("block payload above 4 GiB");

  Bytes header;
  AppendLE32(header, uint32_t(payload.size()));
  header.push_back(isCompressed);
  Bytes block;
  AppendLE32(block, Crc32Of(header.data(), header.size()));
  block.insert(block.end(), header.begin(), header.end());
  block.insert(block.end(), payload.begin(), payload.end());
  return block;
}

Bytes MakeBlock(const Bytes& content, bool compress, const LzmaSettings& settings,
                const EncodeProgress& progress) {
  if (!compress) return FrameBlock(content, 0);
  return FrameBlock(EncodeLzmaStream(content.data(), content.size(), settings, progress), 1);
}

void RecordWriter::String(const std::string& value) {
  String(Bytes(value.begin(), value.end()));
}

void RecordWriter::String(const Bytes& value) {
  if (value.size() > 0x7FFFFFFFu) throw std::runtime_error("setup record string above 2 GiB");
  AppendLE32(Data_, uint32_t(value.size()));
  Data_.insert(Data_.end(), value.begin(), value.end());
}

void RecordWriter::Fixed(const uint8_t* bytes, size_t size) {
  Data_.insert(Data_.end(), bytes, bytes + size);
}
