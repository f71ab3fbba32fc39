// The program block's two halves (data/SetupData.h) on two threads: the
// calling thread decodes while a second one finishes each piece (call
// transform, CRC) and hands it on, so that the decoder, most of the work,
// never waits for the rest. The pieces go through a few buffers in order,
// each with ProgramCarryRoom bytes before its data.

#include "tools/kesh/extract/ProgramStream.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "data/SetupData.h"

namespace {

constexpr uint32_t ProgressStep = 1u << 20;
constexpr uint32_t Slots = 4;

// The decoder's side fills a free slot and hands it on; the finisher's
// thread takes the slots in the same order. A failure on that thread stops
// the decoder at its next slot and is raised there; destruction stops and
// joins the thread whatever happened.
class TFinishingThread {
public:
  explicit TFinishingThread(const TProgramPieceSink& sink)
      : Sink(sink), Storage(Slots * (ProgramCarryRoom + ProgramPieceSize)),
        Worker([this] { Work(); }) {}
  ~TFinishingThread() {
    {
      std::lock_guard<std::mutex> lock(Mutex);
      Stopping = true;
    }
    Changed.notify_all();
    Worker.join();
  }
  TFinishingThread(const TFinishingThread&) = delete;
  TFinishingThread& operator=(const TFinishingThread&) = delete;

  // Waits for a free slot: room for a piece of up to ProgramPieceSize bytes.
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

  // After the last piece: waits until every piece is finished and handed
  // on, then compares ProgramCrc.
  void End(uint32_t programCrc) {
    {
      std::unique_lock<std::mutex> lock(Mutex);
      AllHanded = true;
      Changed.notify_all();
      Changed.wait(lock, [this] { return Failure || Ended; });
      if (Failure) std::rethrow_exception(Failure);
    }
    Finisher.CheckCrc(programCrc);  // the worker is done with it
  }

private:
  uint8_t* Data(uint32_t slot) {
    return Storage.data() + slot * (ProgramCarryRoom + ProgramPieceSize) + ProgramCarryRoom;
  }

  void HandOn(TProgramBytes bytes) {
    if (bytes.Size) Sink(bytes.Data, bytes.Size);
  }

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
        HandOn(Finisher.Finish(Data(slot), size));
        {
          std::lock_guard<std::mutex> lock(Mutex);
          ++Finished;
        }
        Changed.notify_all();
      }
      HandOn(Finisher.End());
      std::lock_guard<std::mutex> lock(Mutex);
      Ended = true;
    } catch (...) {
      std::lock_guard<std::mutex> lock(Mutex);
      Failure = std::current_exception();
    }
    Changed.notify_all();
  }

  const TProgramPieceSink& Sink;
  TProgramFinisher Finisher;  // the worker's until Ended
  std::vector<uint8_t> Storage;
  std::mutex Mutex;
  std::condition_variable Changed;
  // Guarded by Mutex:
  uint32_t Sizes[Slots] = {};
  uint32_t Handed = 0;    // pieces handed on so far
  uint32_t Finished = 0;  // pieces the worker has finished
  bool AllHanded = false;
  bool Ended = false;  // the worker has finished and handed on the last bytes
  bool Stopping = false;
  std::exception_ptr Failure;
  std::thread Worker;  // last: it starts once everything above is built
};

}  // namespace

void StreamSetupProgram(const TLoaderOffsetTable& table, TCustomFile& installer,
                        const TProgramPieceSink& sink, const TProgramStreamProgress& progress) {
  TProgramDecoder decoder(table, installer);
  TFinishingThread finishing(sink);
  bool more;
  do {
    const uint32_t piece = decoder.NextPieceSize();
    more = decoder.DecodePiece(finishing.FreeSlot());
    finishing.Hand(piece);
    const uint32_t done = decoder.Done();
    if (progress && (done % ProgressStep == 0 || !more)) progress(done);
  } while (more);
  finishing.End(table.ProgramCrc);
}
