// Fuzz target: the setup records of a block, the setup header and then as
// many language entries as its count says: read record by record through
// a decompressor that bounds the run, and then, where that read stayed in
// bounds, by TSetupData::Read as the loader reads them, which must agree.

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <memory>
#include <vector>

#include "FuzzBlocks.h"
#include "FuzzCheck.h"
#include "data/LZMA.h"
#include "data/SetupData.h"
#include "data/SetupEnt.h"
#include "support/MemoryFile.h"

namespace {

// A string's length comes from the data and a few kilobytes of a stream
// can decode to tens of megabytes (a long match repeated costs a fraction
// of a bit), so a read through this decompressor stops after 256 KiB of
// output: past the 64 KiB pieces a long string is read in. Only a read
// that stayed in bounds is repeated by TSetupData::Read.
constexpr uint64_t OutputLimit = 1 << 18;

class EOutputLimit : public Exception {
 public:
  EOutputLimit() : Exception("the fuzz run's output limit") {}
};

class TBoundedDecompressor final : public TCustomDecompressor {
 public:
  explicit TBoundedDecompressor(TInputSource& input)
      : TCustomDecompressor(input), Decoder(TLZMADecompressor::Create(input)) {}
  void Decompress(void* buffer, int32_t count) override {
    if (count > 0) Delivered += uint64_t(count);
    if (Delivered > OutputLimit) throw EOutputLimit();
    Decoder->Decompress(buffer, count);
  }
  void ResetStream() override { Decoder->ResetStream(); }

 private:
  std::unique_ptr<TCustomDecompressor> Decoder;
  uint64_t Delivered = 0;  // bytes asked for so far, all streams
};

std::unique_ptr<TCustomDecompressor> BoundedKind(TInputSource& input) {
  return std::unique_ptr<TCustomDecompressor>(new TBoundedDecompressor(input));
}

// The records as TSetupData::Read documents them, one by one.
struct TRecords {
  TSetupHeader Header;
  bool HeaderRead = false;
  std::vector<TSetupLanguageEntry> Entries;
};

template <typename Record>
bool SameRecord(const Record& left, const Record& right) {
  for (uint32_t i = 0; i < Record::StringCount; ++i)
    if (left.Strings[i] != right.Strings[i]) return false;
  return memcmp(left.Fixed, right.Fixed, Record::FixedLength) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzblocks::TFuzzFile input = fuzzblocks::MakeFile(data, size);
  TRecords records;
  bool complete = false;
  {
    TMemoryFile file(input.Bytes);
    try {
      TCompressedBlockReader reader(file, BoundedKind);
      ReadSetupRecord(reader, records.Header);
      records.HeaderRead = true;
      for (int32_t i = 0; i < records.Header.LanguageEntryCount(); ++i) {
        records.Entries.emplace_back();
        ReadSetupRecord(reader, records.Entries.back());
      }
      complete = true;
    } catch (const EOutputLimit&) {
      return 0;
    } catch (const Exception&) {
    }
  }

  // Within bounds, the loader's read asks the decoder for the same bytes.
  TMemoryFile file(std::move(input.Bytes));
  TSetupData setup;
  bool setupComplete = false;
  try {
    setup.Read(file);
    setupComplete = true;
  } catch (const Exception&) {
  }
  const int32_t count = records.Header.LanguageEntryCount();
  FuzzCheck(setupComplete == (complete && count >= 0),
            "TSetupData::Read completes exactly when every record arrives and the count is not "
            "negative");
  FuzzCheck(setup.HeaderRead == records.HeaderRead, "the header is kept once it arrived");
  if (setup.HeaderRead) FuzzCheck(SameRecord(setup.Header, records.Header), "the header as read");
  // The records read so far stay: the entries that arrived whole.
  const size_t arrived = records.Entries.size() - (complete ? 0 : 1);
  if (records.HeaderRead && count >= 0) {
    FuzzCheck(size_t(setup.LanguageEntries.Count()) == (complete ? size_t(count) : arrived),
              "the entries that arrived stay");
    for (int32_t i = 0; i < setup.LanguageEntries.Count(); ++i)
      FuzzCheck(SameRecord(setup.LanguageEntries[i], records.Entries[size_t(i)]),
                "each entry as read");
  } else {
    FuzzCheck(setup.LanguageEntries.Count() == 0, "no entries without a header");
  }
  if (input.Framed)
    FuzzCheck(file.GetPosition() == file.GetSize(), "the reader leaves the file after the block");
  return 0;
}
