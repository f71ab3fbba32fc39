// The program block decoded through a small window that slides over the
// program: decode a piece, undo the call transform where whole
// instructions have arrived, hand those bytes on, keep the rest (at most
// four bytes) for the next piece.

#include "tools/kesh/ProgramStream.h"

#include <string.h>

#include <string>
#include <vector>

#include "data/CallTransform.h"
#include "data/Compress.h"
#include "data/LZMA.h"
#include "support/Crc32.h"

namespace {

// Small enough to stay in the cache from the decoder to the write.
constexpr uint32_t Piece = 1u << 16;
constexpr uint32_t ProgressStep = 1u << 20;
// Bytes at the end of a piece that may belong to an instruction not yet whole.
constexpr uint32_t MaxCarry = 4;

[[noreturn]] void Damaged(const std::string& text) {
  throw ECompressDataError(Text(text.data(), text.size()));
}

std::string Hex(uint32_t value) {
  char text[11];
  static const char digits[] = "0123456789ABCDEF";
  text[0] = '0';
  text[1] = 'x';
  for (int i = 0; i < 8; ++i) text[2 + i] = digits[(value >> (28 - 4 * i)) & 15];
  text[10] = 0;
  return text;
}

}  // namespace

void StreamSetupProgram(const TLoaderOffsetTable& table, TCustomFile& installer,
                        const ProgramPieceSink& sink, const ProgramStreamProgress& progress) {
  const uint32_t size = table.ProgramSize;
  if (size > 0x7FFFFFFFu) Damaged("ProgramSize " + std::to_string(size) + " is 2 GiB or more");
  installer.Seek32(table.ProgramOffset);
  std::vector<uint8_t> window(MaxCarry + Piece);
  uint32_t origin = 0;  // the program position of window[0]; bytes before it are handed on
  uint32_t held = 0;    // decoded bytes in the window, not yet final
  uint32_t crc = 0xFFFFFFFFu;
  {
    TCompressedBlockReader reader(installer, TLZMADecompressor::Create);
    uint32_t done = 0;
    // A count of 0 still starts the stream: an empty program's block is read too.
    do {
      const uint32_t piece = size - done < Piece ? size - done : Piece;
      reader.ReadExact(window.data() + held, int32_t(piece));
      done += piece;
      held += piece;
      const uint32_t ready =
          uint32_t(ConvertCallTargetsPart(window.data(), 0, int32_t(held), false, origin));
      crc = ContinueCrc32(crc, window.data(), int32_t(ready));
      if (ready) sink(window.data(), ready);
      memmove(window.data(), window.data() + ready, held - ready);
      held -= ready;
      origin += ready;
      if (progress && (done % ProgressStep == 0 || done == size)) progress(done);
    } while (done < size);
  }
  // The last four bytes never start an instruction; they are final now.
  crc = ~ContinueCrc32(crc, window.data(), int32_t(held));
  if (held) sink(window.data(), held);
  if (crc != table.ProgramCrc)
    Damaged("the decoded program's CRC-32 is " + Hex(crc) + " but ProgramCrc is " +
            Hex(table.ProgramCrc));
}
