// Reading an installer file: the offset table's checks, the SetupDataId,
// the setup records and the program block, each fault raised as damaged
// data with a text that names it.

#include "data/SetupData.h"

#include <string.h>

#include "data/CallTransform.h"
#include "data/LZMA.h"
#include "data/SetupEnt.h"
#include "support/Crc32.h"
#include "support/Phases.h"

namespace {

constexpr uint32_t ProgressStep = 1u << 20;

// Raises damaged data with `text`, whose %u, %d and %x take the next of
// `values`: unsigned decimal, signed decimal, "0x" and eight hex digits.
// One formatter keeps each check's text cheap in the loader.
[[noreturn]] void RaiseDamaged(const char* text, uint32_t first = 0, uint32_t second = 0) {
  const uint32_t values[2] = {first, second};
  uint32_t next = 0;
  Text message;
  for (const char* at = text; *at; ++at) {
    if (*at != '%') {
      message.Append(*at);
      continue;
    }
    const uint32_t value = values[next++];
    switch (*++at) {
      case 'u':
        message.Append(Text::FromUnsigned(value));
        break;
      case 'd':
        message.Append(Text::FromSigned(int32_t(value)));
        break;
      default:
        message.Append("0x");
        for (int shift = 28; shift >= 0; shift -= 4) message.Append("0123456789ABCDEF"[(value >> shift) & 15]);
    }
  }
  throw ECompressDataError(static_cast<Text&&>(message));
}

}  // namespace

TLoaderOffsetTable CheckLoaderOffsetTable(const uint8_t* tableBytes, TCustomFile& installer) {
  const TLoaderOffsetTable table = TLoaderOffsetTable::Parse(tableBytes);
  if (table.Version != TLoaderOffsetTable::CurrentVersion)
    RaiseDamaged("Version is %u, not 1", table.Version);
  const uint32_t crc = ComputeCrc32(tableBytes, TLoaderOffsetTable::CrcCoveredSize);
  if (crc != table.TableCrc)
    RaiseDamaged("TableCrc is %x but the CRC-32 of table bytes 0 to 39 is %x", table.TableCrc,
                 crc);
  const uint64_t size = installer.GetSize();
  if (size < table.TotalSize)
    RaiseDamaged("the file is %u bytes long, shorter than TotalSize %u", uint32_t(size),
                 table.TotalSize);
  return table;
}

void CheckSetupDataId(const TLoaderOffsetTable& table, TCustomFile& installer) {
  installer.Seek32(table.SetupDataOffset);
  uint8_t identification[SetupDataIdSize];
  installer.ReadFully(identification, sizeof identification);
  for (uint32_t i = 0; i < SetupDataIdSize; ++i)
    if (identification[i] != SetupDataId[i])
      RaiseDamaged("the 64 bytes at SetupDataOffset %u are not the SetupDataId (byte %u differs)",
                   table.SetupDataOffset, i);
}

TSetupLanguageEntry& TSetupLanguageEntries::Grow() {
  if (Count_ == Capacity) {
    const int32_t capacity = Capacity ? Capacity * 2 : 4;
    std::unique_ptr<TSetupLanguageEntry[]> grown(new TSetupLanguageEntry[capacity]);
    for (int32_t i = 0; i < Count_; ++i) grown[i] = std::move(Entries[i]);
    Entries = std::move(grown);
    Capacity = capacity;
  }
  return Entries[Count_];
}

void TSetupLanguageEntries::Append(TSetupLanguageEntry&& entry) {
  Grow() = std::move(entry);
  ++Count_;
}

void TSetupLanguageEntries::Read(TCompressedBlockReader& reader, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    // The slot after the last entry is always fresh from new[]: the entries
    // are created empty before they are read.
    ReadSetupRecord(reader, Grow());
    ++Count_;
  }
}

TSetupLanguageEntries& TSetupLanguageEntries::operator=(TSetupLanguageEntries&& other) noexcept {
  Entries = std::move(other.Entries);
  Count_ = other.Count_;
  Capacity = other.Capacity;
  other.Count_ = 0;
  other.Capacity = 0;
  return *this;
}

void TSetupLanguageEntries::Clear() {
  Entries.reset();
  Count_ = 0;
  Capacity = 0;
}

int32_t TSetupData::ReadHeader(TCompressedBlockReader& reader) {
  ReadSetupRecord(reader, Header);
  HeaderRead = true;
  const int32_t count = Header.LanguageEntryCount();
  if (count < 0) RaiseDamaged("LanguageEntryCount is %d", uint32_t(count));
  return count;
}

void TSetupData::Read(TCustomFile& installer) {
  TCompressedBlockReader reader(installer, TLZMADecompressor::Create);
  LanguageEntries.Read(reader, ReadHeader(reader));
}

void TSetupData::Read(TCustomFile& installer, TLanguageEntrySink& sink) {
  TCompressedBlockReader reader(installer, TLZMADecompressor::Create);
  const int32_t count = ReadHeader(reader);
  for (int32_t i = 0; i < count; ++i) {
    TSetupLanguageEntry entry;
    ReadSetupRecord(reader, entry);
    sink.Take(entry);
  }
}

namespace {

// Seeks to the program block once ProgramSize has passed.
uint32_t CheckedProgramSize(const TLoaderOffsetTable& table, TCustomFile& installer) {
  const uint32_t size = table.ProgramSize;
  if (size > 0x7FFFFFFFu) RaiseDamaged("ProgramSize %u is 2 GiB or more", size);
  installer.Seek32(table.ProgramOffset);
  return size;
}

}  // namespace

TProgramDecoder::TProgramDecoder(const TLoaderOffsetTable& table, TCustomFile& installer)
    : Size_(CheckedProgramSize(table, installer)),
      Reader(installer, TLZMADecompressor::Create) {}

bool TProgramDecoder::DecodePiece(uint8_t* buffer) {
  // The decoder continues across calls: pieces give the same bytes as one
  // read, and a count of 0 still starts the stream.
  const uint32_t size = NextPieceSize();
  Reader.ReadExact(buffer, int32_t(size));
  Done_ += size;
  return Done_ < Size_;
}

TProgramBytes TProgramFinisher::Finish(uint8_t* piece, uint32_t size) {
  uint8_t* const start = piece - Held;
  // Byte loops: at most four bytes, and no memcpy of an empty program's null.
  for (uint32_t i = 0; i < Held; ++i) start[i] = Carry[i];
  const uint32_t available = Held + size;
  const uint32_t ready =
      uint32_t(ConvertCallTargetsPart(start, 0, int32_t(available), false, Origin));
  KESH_PHASE(Transform);
  Crc = ContinueCrc32(Crc, start, ready);
  KESH_PHASE(Crc);
  Held = available - ready;
  for (uint32_t i = 0; i < Held; ++i) Carry[i] = start[ready + i];
  Origin += ready;
  return {start, ready};
}

TProgramBytes TProgramFinisher::End() {
  Crc = ContinueCrc32(Crc, Carry, Held);
  const TProgramBytes last = {Carry, Held};
  Origin += Held;
  Held = 0;
  return last;
}

void TProgramFinisher::CheckCrc(uint32_t programCrc) const {
  const uint32_t crc = ~Crc;
  if (crc != programCrc)
    RaiseDamaged("the decoded program's CRC-32 is %x but ProgramCrc is %x", crc, programCrc);
}

namespace {

// The whole program in one buffer: memory is taken piece by piece as the
// data arrives, so a ProgramSize that the block does not back ends as
// damaged data, not as a lack of memory.
struct TWholeProgram {
  TByteBuffer Program;
  TDecodeProgress Progress;
  void* Context;
  uint32_t Total;
  uint32_t Next = 0;               // the program position after the piece being decoded
  uint32_t Reported = 0xFFFFFFFFu; // the last position told to Progress

  uint8_t* Room(uint32_t done, uint32_t size) {
    // Committed a step ahead: far fewer calls, and never more than a step
    // beyond the data that has arrived.
    constexpr uint32_t CommitStep = 1u << 20;
    const uint32_t ahead = (done + size + CommitStep - 1) & ~(CommitStep - 1);
    Program.Grow(ahead < Total ? ahead : Total);
    KESH_PHASE(Commit);
    Next = done + size;
    return Program.Data() + done;
  }
  // The bytes are final where they lie; only the progress is told.
  void Take(TProgramBytes) {
    if (Progress && Next != Reported && (Next % ProgressStep == 0 || Next == Total)) {
      Reported = Next;
      Progress(Context, Next, Total);
    }
  }
};

}  // namespace

TByteBuffer DecodeSetupProgram(const TLoaderOffsetTable& table, TCustomFile& installer,
                               TDecodeProgress progress, void* context) {
  static_assert(ProgressStep % ProgramPieceSize == 0, "pieces end where the steps end");
  TWholeProgram whole{TByteBuffer(), progress, context, table.ProgramSize};
  // No memory before ProgramSize has been checked.
  if (table.ProgramSize <= 0x7FFFFFFFu) whole.Program.Reserve(table.ProgramSize);
  ReadSetupProgram(table, installer, whole);
  return static_cast<TByteBuffer&&>(whole.Program);
}
