// The LZMA1 decompressor of compressed blocks: the 5-byte stream header,
// liblzma's raw decoder fed in 64 KiB pieces, and the numbered data errors.
// Owns the lzma_stream and the input buffer. Raises ECompressDataError,
// ECompressInternalError and EOutOfMemory.

#include "data/LZMA.h"

#include <lzma.h>

namespace {

constexpr uint32_t InputBufferSize = 65536;

[[noreturn]] void RaiseDataError(int32_t code) {
  throw ECompressDataError(Text("lzma: Compressed data is corrupted (") + Text::FromSigned(code) +
                           Text(")"));
}

[[noreturn]] void RaiseInternalError(const char* what, lzma_ret result) {
  throw ECompressInternalError(Text("lzma: ") + Text(what) + Text(" failed (") +
                               Text::FromSigned(int32_t(result)) + Text(")"));
}

}  // namespace

// Owns a lzma_stream: liblzma's decoder with its model and dictionary.
struct TLzmaStream {
  TLzmaStream() = default;
  TLzmaStream(const TLzmaStream&) = delete;
  TLzmaStream& operator=(const TLzmaStream&) = delete;
  ~TLzmaStream() { lzma_end(&Stream); }
  lzma_stream Stream = LZMA_STREAM_INIT;
};

struct TLZMADecompressor::State {
  // Lives across streams, so a stream with the same settings reuses the
  // dictionary's memory.
  TLzmaStream Decoder;
  bool DecoderStarted = false;  // the current stream's header was read and accepted
  bool StreamEnded = false;     // the decoder met the stream's end mark
  bool InputExhausted = false;  // the input source delivered 0; cleared only by ResetStream
  uint8_t InputBuffer[InputBufferSize];  // Stream.next_in points into it
};

TLZMADecompressor::TLZMADecompressor(TInputSource& input)
    : TCustomDecompressor(input), Impl(new State) {}

TLZMADecompressor::~TLZMADecompressor() = default;

std::unique_ptr<TCustomDecompressor> TLZMADecompressor::Create(TInputSource& input) {
  return std::unique_ptr<TCustomDecompressor>(new TLZMADecompressor(input));
}

void TLZMADecompressor::ResetStream() {
  Impl->DecoderStarted = false;
  Impl->StreamEnded = false;
  Impl->InputExhausted = false;
}

void TLZMADecompressor::StartStream() {
  uint8_t properties;
  if (Input.ReadPayload(&properties, 1) != 1) RaiseDataError(1);
  uint8_t dictionaryBytes[4];
  if (Input.ReadPayload(dictionaryBytes, 4) != 4) RaiseDataError(2);
  const int32_t dictionarySize = int32_t(ReadLE32(dictionaryBytes));
  if (dictionarySize < 0 || dictionarySize > int32_t(LzmaMaxDictionarySize)) RaiseDataError(7);
  if (properties > LzmaMaxProperties) RaiseDataError(3);

  lzma_options_lzma options = {};
  options.dict_size = uint32_t(dictionarySize);
  options.lc = properties % 9;
  options.lp = properties / 9 % 5;
  options.pb = properties / 45;
  const lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &options},
                                  {LZMA_VLI_UNKNOWN, nullptr}};
  const lzma_ret result = lzma_raw_decoder(&Impl->Decoder.Stream, filters);
  switch (result) {
    case LZMA_OK:
      break;
    case LZMA_MEM_ERROR:
      RaiseOutOfMemory();
    case LZMA_OPTIONS_ERROR:
      RaiseDataError(4);
    default:
      // liblzma 5.4 refuses lc + lp above 4 as a programming error; for
      // this stream it is a setting the decoder cannot take.
      if (result == LZMA_PROG_ERROR && options.lc + options.lp > LZMA_LCLP_MAX)
        RaiseDataError(4);
      RaiseInternalError("LzmaDecoderInit", result);
  }
  // Input pulled for an earlier stream is dropped: after ResetStream the
  // header came straight from the source.
  Impl->Decoder.Stream.next_in = Impl->InputBuffer;
  Impl->Decoder.Stream.avail_in = 0;
  Impl->DecoderStarted = true;
}

void TLZMADecompressor::PullInput() {
  Impl->Decoder.Stream.next_in = Impl->InputBuffer;
  Impl->Decoder.Stream.avail_in = 0;
  if (Impl->InputExhausted) return;
  const int32_t delivered = Input.ReadPayload(Impl->InputBuffer, int32_t(InputBufferSize));
  if (delivered <= 0) {
    Impl->InputExhausted = true;
    return;
  }
  Impl->Decoder.Stream.avail_in = size_t(delivered);
}

void TLZMADecompressor::Decompress(void* buffer, int32_t count) {
  if (!Impl->DecoderStarted) StartStream();
  if (count <= 0) return;
  if (Impl->StreamEnded) RaiseDataError(6);

  lzma_stream& stream = Impl->Decoder.Stream;
  // liblzma writes straight into the caller's buffer.
  stream.next_out = static_cast<uint8_t*>(buffer);
  stream.avail_out = size_t(count);
  while (stream.avail_out > 0) {
    if (stream.avail_in == 0) PullInput();
    const size_t inputBefore = stream.avail_in;
    const size_t outputBefore = stream.avail_out;
    const lzma_ret result = lzma_code(&stream, Impl->InputExhausted ? LZMA_FINISH : LZMA_RUN);
    switch (result) {
      case LZMA_OK:
        // Without new input and without progress the data has run out.
        if (Impl->InputExhausted && stream.avail_in == inputBefore &&
            stream.avail_out == outputBefore)
          RaiseDataError(5);
        break;
      case LZMA_STREAM_END:
        Impl->StreamEnded = true;
        if (stream.avail_out > 0) RaiseDataError(6);
        break;
      case LZMA_DATA_ERROR:
      case LZMA_BUF_ERROR:
        RaiseDataError(5);
      case LZMA_MEM_ERROR:
        RaiseOutOfMemory();
      default:
        RaiseInternalError("LzmaDecode", result);
    }
  }
  stream.next_out = nullptr;
}
