// The inspector: the offset table is found in the installer's own PE
// resources, then the installer is read by the loader's own reading path
// (data/SetupData), with the inspector's extra checks around it: every
// chunk's CRC of both blocks, every language's messages and the certificate
// table. Each step adds its part to the report once it has passed.

#include "tools/kesh/Examine.h"

#include <string.h>

#include "data/Compress.h"
#include "data/SetupData.h"
#include "messages/Msgs.h"
#include "support/Crc32.h"
#include "tools/kesh/FileAdapters.h"
#include "tools/kesh/MessagesFile.h"
#include "tools/kesh/PeResource.h"
#include "tools/kesh/Progress.h"
#include "tools/kesh/Report.h"

namespace {

// Reads an installer from its offset table to its certificate table and records each part in an
// InstallerReport. Run sets the order: the table locates both blocks, the setup records supply the
// languages, and the program is decoded before the messages and signature checks. Methods share
// the open file, whose position they move, the parsed Table and SetupData. Faults are thrown as
// InstallerFault while the report, held by reference, keeps what was stored before.
// InspectInstaller turns the fault into a field of that report; ExtractProgram lets it pass and
// returns the decoded bytes.
constexpr uint32_t ChunkSize = 4096;

[[noreturn]] void Fault(const std::string& reason) {
  throw InstallerFault(reason);
}

std::string TextOf(const Text& text) {
  return std::string(text.Data(), text.Length());
}

// Opening the file in the constructor can already throw. Options and Report are references, so
// both must outlive the inspector.
class Inspector {
public:
  Inspector(const std::string& path, const InspectOptions& options, InstallerReport& report)
      : File(path, TPosixFile::Mode::Read), Options(options), Report(report) {}

  TByteBuffer Run();

private:
  PeByteSource Source();
  void ReadOffsetTable();
  void CheckTable();
  void CheckSetupDataId();
  void CheckBlockFraming(const char* name, uint64_t start);
  void ReadSetupRecords();
  void ReportSetupRecords();
  TByteBuffer ReadProgram();
  void CheckLanguages();
  void CheckSignature();

  TPosixFile File;
  const InspectOptions& Options;
  InstallerReport& Report;
  uint8_t TableBytes[TLoaderOffsetTable::Size] = {};
  TLoaderOffsetTable Table;
  TSetupData SetupData;
};

// Needs Report.FileSize, which Run sets first. The reader captures this and seeks in the shared
// File, so it must not outlive the inspector, and code that reads on afterwards has to seek again.
PeByteSource Inspector::Source() {
  PeByteSource source;
  source.Size = Report.FileSize;
  source.ReadAt = [this](uint64_t offset, uint8_t* buffer, uint32_t count) {
    File.Seek(offset);
    File.ReadFully(buffer, count);
  };
  return source;
}

void Inspector::ReadOffsetTable() {
  const PeByteSource source = Source();
  std::vector<PeResourceData> copies;
  try {
    copies = FindPeResource(source, PeResourceTypeRcData, TLoaderOffsetTable::ResourceId);
  } catch (const std::exception& error) {
    Fault(std::string("the loader part: ") + error.what());
  }
  if (copies.empty()) Fault("the loader has no RT_RCDATA resource 11111 (the offset table)");
  for (const PeResourceData& copy : copies) {
    // The size is checked before the read because the buffer below has exactly this size.
    if (copy.Size != TLoaderOffsetTable::Size)
      Fault("RT_RCDATA resource 11111 is " + std::to_string(copy.Size) + " bytes long, not 44");
    uint8_t bytes[TLoaderOffsetTable::Size];
    source.ReadAt(copy.FileOffset, bytes, sizeof bytes);
    // The first copy has nothing to be compared with, as TableBytes is still zero; each later one
    // must equal its predecessor, so the choice of language cannot matter.
    if (&copy != &copies.front() && memcmp(bytes, TableBytes, sizeof bytes) != 0)
      Fault("the offset table resource differs between its languages");
    memcpy(TableBytes, bytes, sizeof bytes);
  }
  // Parsed here without validation and reported at once, so that the fields can be shown even when
  // CheckTable then rejects them.
  Table = TLoaderOffsetTable::Parse(TableBytes);
  TableReport table;
  table.ResourceOffset = copies.front().FileOffset;
  table.Fields = Table;
  table.UsualSignature = memcmp(Table.Signature, LoaderOffsetTableSignature, 12) == 0;
  Report.Table = table;
}

void Inspector::CheckTable() {
  try {
    // Table is replaced by the checked result; the offsets used from here on come from it.
    Table = CheckLoaderOffsetTable(TableBytes, File);
  } catch (const ECompressDataError& error) {
    Fault(TextOf(error.Message()));
  }
  Report.TableChecked = true;
}

void Inspector::CheckSetupDataId() {
  // Widened to 64 bits because a 32-bit sum could wrap: 0xFFFFFFF0 + 64 would become 48 and pass.
  if (uint64_t(Table.SetupDataOffset) + SetupDataIdSize > Report.FileSize)
    Fault("the file ends before the 64 bytes of the SetupDataId at SetupDataOffset " +
          std::to_string(Table.SetupDataOffset));
  try {
    ::CheckSetupDataId(Table, File);
  } catch (const ECompressDataError& error) {
    Fault(TextOf(error.Message()));
  }
  Report.SetupDataIdChecked = true;
}

// The block's header and every chunk's CRC, read raw, so that a fault is
// named by chunk and file offset rather than as the reader's one text.
void Inspector::CheckBlockFraming(const char* name, uint64_t start) {
  const std::string where = std::string(name) + " block at " + std::to_string(start) + ": ";
  // Four bytes of CRC, four of payload size and one compression flag; the CRC covers the last
  // five.
  uint8_t header[9];
  // The first comparison keeps the unsigned subtraction from wrapping when start lies past the
  // end.
  if (start > Report.FileSize || Report.FileSize - start < sizeof header)
    Fault(where + "the file ends inside the 9-byte block header");
  File.Seek(start);
  File.ReadFully(header, sizeof header);
  const uint32_t headerCrc = ReadLE32(header);
  if (ComputeCrc32(header + 4, 5) != headerCrc) Fault(where + "the block header's CRC is wrong");
  uint32_t left = ReadLE32(header + 4);
  if (start + sizeof header + left > Report.FileSize)
    Fault(where + "PayloadSize " + std::to_string(left) + " runs past the end of the file");
  BlockReport block;
  block.Name = name;
  block.Offset = start;
  block.Compressed = header[8] != 0;
  block.PayloadSize = left;
  uint8_t buffer[ChunkSize];
  uint64_t position = start + sizeof header;
  // A chunk is a 4-byte CRC and up to 4096 data bytes, so fewer than 5 bytes cannot hold one. A
  // payload of 5000 takes 4 + 4096, leaving 900, then 4 + 896, leaving 0: two chunks.
  for (; left >= 5; ++block.Chunks) {
    const uint32_t size = left - 4 < ChunkSize ? left - 4 : ChunkSize;
    uint8_t crc[4];
    File.ReadFully(crc, 4);
    File.ReadFully(buffer, size);
    if (ComputeCrc32(buffer, int32_t(size)) != ReadLE32(crc))
      Fault(where + "the CRC of chunk " + std::to_string(block.Chunks) + " (file offset " +
            std::to_string(position) + ") is wrong");
    // Moved on only after the check, so a fault names the offset where the chunk's CRC begins.
    position += 4 + size;
    left -= 4 + size;
  }
  // Up to 4 bytes may remain; they are reported and are not a fault here.
  block.StrayBytes = left;
  Report.Blocks.push_back(block);
}

void Inspector::ReadSetupRecords() {
  // The fault is kept as text and thrown at the end, so that records read before the damage still
  // reach the report.
  std::string fault;
  try {
    // Where CheckSetupDataId left the file, before the framing checks.
    File.Seek(uint64_t(Table.SetupDataOffset) + SetupDataIdSize);
    SetupData.Read(File);
  } catch (const Exception& error) {
    // A negative count is a fault of the header's value, not of reading a record, so its message
    // goes without the record's name.
    const bool badCount = SetupData.HeaderRead && SetupData.Header.LanguageEntryCount() < 0;
    // The number of entries already stored is the zero-based index of the one being read: with two
    // complete entries, the fault is in language entry 2.
    const std::string record =
        SetupData.HeaderRead ? "language entry " + std::to_string(SetupData.LanguageEntries.Count())
                             : "the setup header";
    fault = badCount ? TextOf(error.Message())
                     : "setup data block, reading " + record + ": " + TextOf(error.Message());
  }
  if (SetupData.HeaderRead) ReportSetupRecords();
  if (!fault.empty()) Fault(fault);
}

// The header and the entries that arrived whole.
void Inspector::ReportSetupRecords() {
  const TSetupHeader& header = SetupData.Header;
  HeaderReport result;
  result.PromptName = TextOf(header.PromptName());
  result.LanguageEntryCount = header.LanguageEntryCount();
  result.LanguageDetection = header.LanguageDetection();
  result.NoStartupPrompt = header.NoStartupPrompt();
  Report.Header = result;
  const TSetupLanguageEntries& entries = SetupData.LanguageEntries;
  // Runs over the entries present, not the header's count, which can be higher when reading
  // stopped early.
  for (int32_t index = 0; index < entries.Count(); ++index) {
    LanguageReport language;
    language.Name = TextOf(entries[index].LanguageName());
    language.LanguageId = entries[index].LanguageId();
    language.CodePage = entries[index].LanguageCodePage();
    language.MessagesSize = entries[index].MessagesData().Length();
    Report.Languages.push_back(language);
  }
}

// The decoder hands back the pointer given to DecodeSetupProgram, which must be a TProgressLine.
void ShowDecodeProgress(void* line, uint32_t done, uint32_t) {
  static_cast<TProgressLine*>(line)->Update(done);
}

TByteBuffer Inspector::ReadProgram() {
  // The line is active only when progress was asked for and the program reaches ProgressThreshold.
  TProgressLine line("decoding the program", Table.ProgramSize,
                     Options.Progress && Table.ProgramSize >= ProgressThreshold);
  TByteBuffer program;
  try {
    program = DecodeSetupProgram(Table, File, ShowDecodeProgress, &line);
  } catch (const Exception& error) {
    Fault("program block: " + TextOf(error.Message()));
  }
  line.Finish();
  Report.Program = ProgramReport{program.Size(), Table.ProgramCrc};
  return program;
}

// Every language is checked, so that the report tells each one's state;
// the first damaged one is the fault.
void Inspector::CheckLanguages() {
  const TSetupLanguageEntries& entries = SetupData.LanguageEntries;
  std::string firstFault;
  for (int32_t index = 0; index < entries.Count(); ++index) {
    // ReportSetupRecords added one report per entry in the same order, so the index fits both
    // lists.
    LanguageReport& language = Report.Languages[size_t(index)];
    const Text& data = entries[index].MessagesData();
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.Data());
    try {
      LoadMessages(bytes, data.Length());
      language.Status = MessagesStatus::Ok;
      // LoadMessages fills the global MessageTable, so the texts are copied out before
      // ClearMessages empties it.
      for (const Text& text : MessageTable) language.Texts.push_back(TextOf(text));
    } catch (const Exception&) {
      language.Status = MessagesStatus::Damaged;
      // The loader's exception is dropped and the data examined again for a more exact reason; if
      // that is empty, the fault says only that the data is damaged.
      language.Damage = DiagnoseMessagesData(bytes, data.Length());
      if (firstFault.empty())
        firstFault = "language " + std::to_string(index) + " (\"" + PrintableText(language.Name) +
                     "\"): its messages data is damaged" +
                     (language.Damage.empty() ? "" : ": " + language.Damage);
    }
    // Reached after success and failure alike, so one language's texts do not remain for the next.
    ClearMessages();
  }
  if (!firstFault.empty()) Fault(firstFault);
}

void Inspector::CheckSignature() {
  PeSignature signature;
  try {
    ReadPeSignature(Source(), Table.TotalSize, signature);
  } catch (const std::runtime_error& error) {
    // Stored on the failing path too, so that whatever ReadPeSignature filled in before throwing
    // is reported.
    Report.Signature = signature;
    Fault(error.what());
  }
  Report.Signature = signature;
}

TByteBuffer Inspector::Run() {
  // Comes first because the source and the range checks depend on the size.
  Report.FileSize = File.GetSize();
  ReadOffsetTable();
  CheckTable();
  CheckSetupDataId();
  // The chunk checks go before the real reading, so that a bad CRC is reported with its chunk and
  // offset.
  if (Options.EveryCheck) {
    CheckBlockFraming("setup data", uint64_t(Table.SetupDataOffset) + SetupDataIdSize);
    CheckBlockFraming("program", Table.ProgramOffset);
  }
  ReadSetupRecords();
  TByteBuffer program = ReadProgram();
  if (Options.EveryCheck) {
    CheckLanguages();
    CheckSignature();
  }
  return program;
}

// File errors name the file themselves ("PATH: cannot read: ..."); the
// caller names it once, so the leading name goes.
std::string WithoutPath(const std::string& text, const std::string& path) {
  const std::string prefix = path + ": ";
  // compare clips to the text's length, so a text shorter than the prefix is simply unequal. With
  // path "a.exe", "a.exe: cannot read" becomes "cannot read".
  return text.compare(0, prefix.size(), prefix) == 0 ? text.substr(prefix.size()) : text;
}

TByteBuffer RunInspector(const std::string& path, const InspectOptions& options,
                         InstallerReport& report) {
  report.Path = path;
  try {
    return Inspector(path, options, report).Run();
  } catch (const InstallerFault&) {
    throw;
  } catch (const Exception& error) {
    // File errors: the open, or a read the checks above did not foresee.
    throw InstallerFault(WithoutPath(TextOf(error.Message()), path));
  } catch (const std::bad_alloc&) {
    throw InstallerFault("out of memory");
  }
}

}  // namespace

InstallerReport InspectInstaller(const std::string& path, const InspectOptions& options) {
  // Declared outside the try so that the parts filled before a fault are still returned.
  InstallerReport report;
  try {
    RunInspector(path, options, report);
  } catch (const InstallerFault& fault) {
    report.Fault = fault.what();
  }
  return report;
}

TByteBuffer ExtractProgram(const std::string& path, const InspectOptions& options) {
  // Serves the inspector as a place to write and is dropped on return.
  InstallerReport report;
  return RunInspector(path, options, report);
}
