// The program block decoded on the calling thread while a second thread
// undoes the call transform, runs the CRC and hands the bytes on, so that
// the decoder, most of the work, never waits for the rest. The pieces go
// through a few buffers in order; each has room before its data for the
// bytes of an instruction that the previous piece ended inside.

#include "tools/kesh/extract/ProgramStream.h"

#include <string.h>

#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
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
constexpr uint32_t Slots = 4;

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

// The pieces in order: the transform where whole instructions have
// arrived, the CRC, the sink; the rest (at most four bytes) waits for the
// next piece.
class PieceFinisher {
public:
  explicit PieceFinisher(const ProgramPieceSink& sink) : Sink(sink) {}

  // `data` has MaxCarry bytes of room before it.
  void Finish(uint8_t* data, uint32_t size) {
    uint8_t* const start = data - Held;
    memcpy(start, Carry, Held);
    const uint32_t available = Held + size;
    const uint32_t ready =
        uint32_t(ConvertCallTargetsPart(start, 0, int32_t(available), false, Origin));
    Crc = ContinueCrc32(Crc, start, int32_t(ready));
    if (ready) Sink(start, ready);
    Held = available - ready;
    memcpy(Carry, start + ready, Held);
    Origin += ready;
  }

  // The last four bytes never start an instruction: they are final now.
  // Returns the program's CRC.
  uint32_t End() {
    Crc = ~ContinueCrc32(Crc, Carry, int32_t(Held));
    if (Held) Sink(Carry, Held);
    return Crc;
  }

private:
  const ProgramPieceSink& Sink;
  uint8_t Carry[MaxCarry] = {};
  uint32_t Held = 0;    // bytes in Carry
  uint32_t Origin = 0;  // the program position of the next byte not yet final
  uint32_t Crc = 0xFFFFFFFFu;
};

// The decoder's side fills a free slot and hands it on; the finisher's
// thread takes the slots in the same order. A failure on that thread stops
// the decoder at its next slot and is raised there; destruction stops and
// joins the thread whatever happened.
class FinishingThread {
public:
  explicit FinishingThread(const ProgramPieceSink& sink)
      : Finisher(sink), Storage(Slots * (MaxCarry + Piece)), Worker([this] { Work(); }) {}
  ~FinishingThread() {
    {
      std::lock_guard<std::mutex> lock(Mutex);
      Stopping = true;
    }
    Changed.notify_all();
    Worker.join();
  }
  FinishingThread(const FinishingThread&) = delete;
  FinishingThread& operator=(const FinishingThread&) = delete;

  // Waits for a free slot: room for a piece of up to Piece bytes.
  uint8_t* FreeSlot() {
    std::unique_lock<std::mutex> lock(Mutex);
    Changed.wait(lock, [this] { return Failure || Handed - Finished < Slots; });
    if (Failure) std::rethrow_exception(Failure);
    return Data(Handed % Slots);
  }

  // The slot FreeSlot gave, now holding `size` bytes.
  void Hand(uint32_t size) {
    {
      std::lock_guard<std::mutex> lock(Mutex);
      Sizes[Handed % Slots] = size;
      ++Handed;
    }
    Changed.notify_all();
  }

  // After the last piece: waits until every piece is finished; returns the CRC.
  uint32_t End() {
    std::unique_lock<std::mutex> lock(Mutex);
    AllHanded = true;
    Changed.notify_all();
    Changed.wait(lock, [this] { return Failure || Ended; });
    if (Failure) std::rethrow_exception(Failure);
    return Crc;
  }

private:
  uint8_t* Data(uint32_t slot) { return Storage.data() + slot * (MaxCarry + Piece) + MaxCarry; }

  void Work() {
    try {
      for (;;) {
        uint32_t slot, size;
        {
          std::unique_lock<std::mutex> lock(Mutex);
          Changed.wait(lock, [this] { return Stopping || Finished < Handed || AllHanded; });
          if (Stopping) return;
          if (Finished == Handed) break;  // all handed and all finished
          slot = Finished % Slots;
          size = Sizes[slot];
        }
        Finisher.Finish(Data(slot), size);
        {
          std::lock_guard<std::mutex> lock(Mutex);
          ++Finished;
        }
        Changed.notify_all();
      }
      const uint32_t crc = Finisher.End();
      std::lock_guard<std::mutex> lock(Mutex);
      Crc = crc;
      Ended = true;
    } catch (...) {
      std::lock_guard<std::mutex> lock(Mutex);
      Failure = std::current_exception();
    }
    Changed.notify_all();
  }

  PieceFinisher Finisher;  // used by the worker only
  std::vector<uint8_t> Storage;
  std::mutex Mutex;
  std::condition_variable Changed;
  // Guarded by Mutex:
  uint32_t Sizes[Slots] = {};
  uint32_t Handed = 0;    // pieces handed on so far
  uint32_t Finished = 0;  // pieces the worker has finished
  bool AllHanded = false;
  bool Ended = false;  // the worker has finished the last bytes; Crc is set
  bool Stopping = false;
  uint32_t Crc = 0;
  std::exception_ptr Failure;
  std::thread Worker;  // last: it starts once everything above is built
};

}  // namespace

void StreamSetupProgram(const TLoaderOffsetTable& table, TCustomFile& installer,
                        const ProgramPieceSink& sink, const ProgramStreamProgress& progress) {
  const uint32_t size = table.ProgramSize;
  if (size > 0x7FFFFFFFu) Damaged("ProgramSize " + std::to_string(size) + " is 2 GiB or more");
  installer.Seek32(table.ProgramOffset);
  uint32_t crc;
  {
    FinishingThread finishing(sink);
    TCompressedBlockReader reader(installer, TLZMADecompressor::Create);
    uint32_t done = 0;
    // A count of 0 still starts the stream: an empty program's block is read too.
    do {
      const uint32_t piece = size - done < Piece ? size - done : Piece;
      reader.ReadExact(finishing.FreeSlot(), int32_t(piece));
      finishing.Hand(piece);
      done += piece;
      if (progress && (done % ProgressStep == 0 || done == size)) progress(done);
    } while (done < size);
    crc = finishing.End();
  }
  if (crc != table.ProgramCrc)
    Damaged("the decoded program's CRC-32 is " + Hex(crc) + " but ProgramCrc is " +
            Hex(table.ProgramCrc));
}
