// Reading an installer file as the loader does: the offset table's checks,
// the setup data's identification, the setup header and language entries,
// and the program block, piece by piece, for the loader and for kesh alike.
// Owns the records and the program it read; borrows the file. Raises ECompressDataError for damaged data,
// EFileError for failed reads, ECompressInternalError and EOutOfMemory.
#pragma once

#include <memory>

#include "data/Compress.h"
#include "data/Struct.h"
#include "support/Base.h"
#include "support/FileClass.h"
#include "support/Phases.h"

// The checks of the offset table, in this order: Version 1, TableCrc over
// bytes 0 to 39, and the installer file at least TotalSize bytes long (a
// file of 4 GiB or more always passes). Returns the parsed table.
TLoaderOffsetTable CheckLoaderOffsetTable(const uint8_t* tableBytes, TCustomFile& installer);

// Reads the 64 bytes at SetupDataOffset and compares them with SetupDataId;
// leaves the file directly after them. A short read stays an EFileError.
void CheckSetupDataId(const TLoaderOffsetTable& table, TCustomFile& installer);

// The language entries in the order of the setup data. Memory grows only
// with entries that have arrived, so an absurd count fails when the data
// runs out, never on an allocation.
class TSetupLanguageEntries {
public:
  TSetupLanguageEntries() = default;
  TSetupLanguageEntries(TSetupLanguageEntries&& other) noexcept { *this = static_cast<TSetupLanguageEntries&&>(other); }
  TSetupLanguageEntries& operator=(TSetupLanguageEntries&& other) noexcept;

  int32_t Count() const { return Count_; }
  const TSetupLanguageEntry* Data() const { return Entries.get(); }
  const TSetupLanguageEntry& operator[](int32_t index) const { return Entries[index]; }

  void Append(TSetupLanguageEntry&& entry);
  // Reads `count` entries, each into a fresh slot; Count() tells how many
  // arrived whole when a read raises.
  void Read(TCompressedBlockReader& reader, int32_t count);
  void Clear();

private:
  TSetupLanguageEntry& Grow();  // the empty slot after the last entry

  std::unique_ptr<TSetupLanguageEntry[]> Entries;  // Capacity entries, the first Count_ in use
  int32_t Count_ = 0;
  int32_t Capacity = 0;
};

// Receives the language entries one at a time, each as soon as it arrived
// whole; it may move the entry's strings away.
class TLanguageEntrySink {
public:
  virtual void Take(TSetupLanguageEntry& entry) = 0;

protected:
  ~TLanguageEntrySink() = default;
};

// The records of the setup data's first block.
struct TSetupData {
  TSetupHeader Header;
  TSetupLanguageEntries LanguageEntries;
  bool HeaderRead = false;  // the header arrived whole; entries follow it

  // Reads the header and then LanguageEntryCount entries from the block at
  // the file's position. A negative count is damaged data. On an exception
  // the records read so far stay, so a caller can name the one that failed.
  void Read(TCustomFile& installer);
  // The same reading, each entry handed to `sink` instead of kept in
  // LanguageEntries: for a reader that keeps less of an entry than the
  // loader needs.
  void Read(TCustomFile& installer, TLanguageEntrySink& sink);

private:
  // The header, then its LanguageEntryCount, checked.
  int32_t ReadHeader(TCompressedBlockReader& reader);
};

// The program block is read in pieces of this size, small enough to stay in
// the cache from the decoder through the transform and the CRC.
constexpr uint32_t ProgramPieceSize = 1u << 16;
// The bytes before a piece that TProgramFinisher may write: an instruction
// that the previous piece ended inside, at most four bytes of it.
constexpr uint32_t ProgramCarryRoom = 4;

// The first half of the program block's reading: ProgramSize checked, then
// the block decoded piece by piece, each through its chunk CRCs and the
// LZMA decoder. Borrows the file; raises ECompressDataError ("ProgramSize
// %u is 2 GiB or more" before any allocation), EFileError and what the
// block reader and the decoder raise.
class TProgramDecoder {
public:
  // Checks ProgramSize and reads the block header at ProgramOffset.
  TProgramDecoder(const TLoaderOffsetTable& table, TCustomFile& installer);

  uint32_t Size() const { return Size_; }
  uint32_t Done() const { return Done_; }
  // The size of the next piece: ProgramPieceSize, or less for the last.
  uint32_t NextPieceSize() const {
    return Size_ - Done_ < ProgramPieceSize ? Size_ - Done_ : ProgramPieceSize;
  }
  // Decodes the next piece into `buffer`, which has room for NextPieceSize()
  // bytes; returns true while pieces follow. The first call starts the
  // stream, also for an empty program, whose block is read too.
  bool DecodePiece(uint8_t* buffer);

private:
  uint32_t Size_;     // ProgramSize, below 2 GiB
  uint32_t Done_ = 0; // bytes decoded so far
  TCompressedBlockReader Reader;  // built after the check and the seek
};

// Final bytes of the program: decoded, transformed back and in the CRC.
struct TProgramBytes {
  const uint8_t* Data;
  uint32_t Size;
};

// The second half: the decoded pieces, in order, made final (the call
// transform undone where whole instructions have arrived, the CRC-32 run
// over them), and the CRC compared at the end. Owns the up to four bytes
// an instruction that a piece ended inside still waits for.
class TProgramFinisher {
public:
  // `piece` holds `size` decoded bytes and has ProgramCarryRoom bytes of
  // room before it, into which the bytes held from the previous piece are
  // put: the final bytes returned start there. A buffer that holds the
  // whole program has those very bytes there already.
  TProgramBytes Finish(uint8_t* piece, uint32_t size);
  // After the last piece: the held bytes, which never start an instruction.
  TProgramBytes End();
  // Raises "the decoded program's CRC-32 is %x but ProgramCrc is %x".
  void CheckCrc(uint32_t programCrc) const;

private:
  uint8_t Carry[ProgramCarryRoom] = {};
  uint32_t Held = 0;          // bytes in Carry
  uint32_t Origin = 0;        // the program position of the first held byte
  uint32_t Crc = 0xFFFFFFFFu; // the register over every byte returned so far
};

// The program block read on one thread: `pieces.Room(done, size)` gives
// where the piece of `size` bytes at program position `done` is decoded
// (with ProgramCarryRoom writable bytes before it), `pieces.Take(bytes)`
// receives the final bytes in order; ProgramCrc is compared last, so the
// bytes taken are the program only when this returns.
template <typename Pieces>
void ReadSetupProgram(const TLoaderOffsetTable& table, TCustomFile& installer, Pieces& pieces) {
  TProgramFinisher finisher;
  {
    TProgramDecoder decoder(table, installer);
    bool more;
    do {
      const uint32_t size = decoder.NextPieceSize();
      uint8_t* piece = pieces.Room(decoder.Done(), size);
      more = decoder.DecodePiece(piece);
      KESH_PHASE(Decode);
      pieces.Take(finisher.Finish(piece, size));
    } while (more);
  }
  pieces.Take(finisher.End());
  finisher.CheckCrc(table.ProgramCrc);
}

// Told how much of the program has been decoded, in steps of about 1 MiB.
using TDecodeProgress = void (*)(void* context, uint32_t done, uint32_t total);

// The program block read into one zero-filled buffer of ProgramSize bytes,
// whose memory grows with the decoded data, so that a block shorter than
// ProgramSize fails as damaged data, not on an allocation.
TByteBuffer DecodeSetupProgram(const TLoaderOffsetTable& table, TCustomFile& installer,
                               TDecodeProgress progress = nullptr, void* context = nullptr);
