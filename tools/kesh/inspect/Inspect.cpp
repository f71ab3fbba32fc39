// The inspector: the offset table is found in the installer's own PE
// resources, then the installer is read by the loader's own reading path
// (data/SetupData), with the inspector's extra checks around it: every
// chunk's CRC of both blocks, every language's messages and the certificate
// table. Each step adds its part to the report once it has passed; the
// readers name each damage, in their own words.

#include "tools/kesh/inspect/Inspect.h"

#include <string.h>

#include <algorithm>
#include <mutex>

#include "data/Compress.h"
#include "data/LZMA.h"
#include "data/SetupData.h"
#include "messages/Msgs.h"
#include "tools/kesh/files/FileAdapters.h"
#include "tools/kesh/pe/PeResource.h"
#include "tools/kesh/extract/ProgramStream.h"
#include "tools/kesh/Progress.h"
#include "tools/kesh/inspect/Report.h"

namespace {

[[noreturn]] void Fault(const std::string& reason) {
  throw EInstallerFault(reason);
}

std::string BytesOf(const Text& text) {
  return std::string(text.Data(), text.Length());
}

// A reader's fault in its own words: the damage it named, or its message.
// `blockOffset` is where the block being read starts.
std::string FaultText(const Exception& error, uint64_t blockOffset) {
  if (const auto* block = dynamic_cast<const EBlockDamaged*>(&error))
    return BytesOf(BlockDamageText(*block, blockOffset));
  return BytesOf(error.Message());
}

class TInspector {
public:
  // With a sink, the program goes to it piece by piece (extraction);
  // without, it is decoded whole into the loader's buffer, as the loader does.
  TInspector(const std::string& path, const TInspectOptions& options, TInstallerReport& report,
            const TProgramPieceSink* sink)
      : File(path, TSystemFile::Mode::Read), Options(options), Report(report), Sink(sink) {}

  void Run();

private:
  void ReadOffsetTable();
  void CheckTable();
  void CheckSetupDataId();
  void ReportBlockFraming(const char* name, uint64_t start);
  std::optional<TLzmaReport> ReadLzmaHeader(uint64_t start, uint32_t payloadSize);
  void ReadSetupRecords();
  void ReportSetupRecords();
  void ReadProgram();
  void CheckLanguages();
  void CheckSignature();

  TSystemFile File;
  const TInspectOptions& Options;
  TInstallerReport& Report;
  const TProgramPieceSink* Sink;
  uint8_t TableBytes[TLoaderOffsetTable::Size] = {};
  TLoaderOffsetTable Table;
  TSetupData SetupData;
};

void TInspector::ReadOffsetTable() {
  std::vector<TPeResourceData> copies;
  try {
    copies = FindPeResource(File, PeResourceTypeRcData, TLoaderOffsetTable::ResourceId);
  } catch (const std::exception& error) {
    Fault(std::string("the loader part: ") + error.what());
  }
  if (copies.empty()) Fault("the loader has no RT_RCDATA resource 11111 (the offset table)");
  for (const TPeResourceData& copy : copies) {
    if (copy.Size != TLoaderOffsetTable::Size)
      Fault("RT_RCDATA resource 11111 is " + std::to_string(copy.Size) + " bytes long, not 44");
    uint8_t bytes[TLoaderOffsetTable::Size];
    File.Seek(copy.FileOffset);
    File.ReadFully(bytes, sizeof bytes);
    if (&copy != &copies.front() && memcmp(bytes, TableBytes, sizeof bytes) != 0)
      Fault("the offset table resource differs between its languages");
    memcpy(TableBytes, bytes, sizeof bytes);
  }
  Table = TLoaderOffsetTable::Parse(TableBytes);
  TTableReport table;
  table.ResourceOffset = copies.front().FileOffset;
  table.Fields = Table;
  table.UsualSignature = memcmp(Table.Signature, LoaderOffsetTableSignature, 12) == 0;
  Report.Table = table;
}

void TInspector::CheckTable() {
  try {
    Table = CheckLoaderOffsetTable(TableBytes, File);
  } catch (const ECompressDataError& error) {
    Fault(BytesOf(error.Message()));
  }
  Report.TableChecked = true;
}

void TInspector::CheckSetupDataId() {
  if (uint64_t(Table.SetupDataOffset) + SetupDataIdSize > Report.FileSize)
    Fault("the file ends before the 64 bytes of the SetupDataId at SetupDataOffset " +
          std::to_string(Table.SetupDataOffset));
  try {
    ::CheckSetupDataId(Table, File);
  } catch (const ECompressDataError& error) {
    Fault(BytesOf(error.Message()));
  }
  Report.SetupDataIdChecked = true;
}

// The block's header and every chunk's CRC, checked by the block reader
// without decoding, so that a fault is named by chunk and file offset.
void TInspector::ReportBlockFraming(const char* name, uint64_t start) {
  const std::string where = std::string(name) + " block at " + std::to_string(start) + ": ";
  TBlockReport block;
  try {
    File.Seek(start);
    const TBlockFraming framing = CheckBlockChunks(File);
    block.PayloadSize = framing.PayloadSize;
    block.Compressed = framing.Compressed;
    block.Chunks = framing.Chunks;
    block.StrayBytes = framing.StrayBytes;
  } catch (const EBlockDamaged& damage) {
    Fault(where + BytesOf(BlockDamageText(damage, start)));
  }
  if (block.Compressed) block.Lzma = ReadLzmaHeader(start, block.PayloadSize);
  block.Name = name;
  block.Offset = start;
  Report.Blocks.push_back(block);
}

// The stream's header leads the first chunk's data, whose CRC has passed.
std::optional<TLzmaReport> TInspector::ReadLzmaHeader(uint64_t start, uint32_t payloadSize) {
  if (payloadSize < BlockChunkCrcSize + LzmaStreamHeaderSize) return std::nullopt;
  uint8_t header[LzmaStreamHeaderSize];
  File.Seek(start + BlockHeaderSize + BlockChunkCrcSize);
  File.ReadFully(header, sizeof header);
  const uint32_t properties = header[0];
  const uint32_t dictionarySize = ReadLE32(header + 1);
  if (properties > LzmaMaxProperties || dictionarySize > LzmaMaxDictionarySize) return std::nullopt;
  return TLzmaReport{properties % 9, properties / 9 % 5, properties / 45, dictionarySize};
}

// The entries go into the report as they arrive.
class TReportedLanguages : public TLanguageEntrySink {
public:
  explicit TReportedLanguages(TInspectedLanguages& languages) : Languages(languages) {}
  void Take(TSetupLanguageEntry& entry) override { Languages.Add(entry); }

private:
  TInspectedLanguages& Languages;
};

void TInspector::ReadSetupRecords() {
  std::string fault;
  try {
    // Where CheckSetupDataId left the file, before the framing checks.
    File.Seek(uint64_t(Table.SetupDataOffset) + SetupDataIdSize);
    TReportedLanguages languages(Report.Languages);
    SetupData.Read(File, languages);
  } catch (const Exception& error) {
    const bool badCount = SetupData.HeaderRead && SetupData.Header.LanguageEntryCount() < 0;
    const std::string record =
        SetupData.HeaderRead ? "language entry " + std::to_string(Report.Languages.Count())
                             : "the setup header";
    const std::string text = FaultText(error, uint64_t(Table.SetupDataOffset) + SetupDataIdSize);
    fault = badCount ? text : "setup data block, reading " + record + ": " + text;
  }
  if (SetupData.HeaderRead) ReportSetupRecords();
  if (!fault.empty()) Fault(fault);
}

// The header; the entries that arrived whole are in the report already.
void TInspector::ReportSetupRecords() {
  const TSetupHeader& header = SetupData.Header;
  THeaderReport result;
  result.PromptName = BytesOf(header.PromptName());
  result.LanguageEntryCount = header.LanguageEntryCount();
  result.LanguageDetection = header.LanguageDetection();
  result.NoStartupPrompt = header.NoStartupPrompt();
  Report.Header = result;
}

void ShowDecodeProgress(void* line, uint32_t done, uint32_t) {
  static_cast<TProgressLine*>(line)->Update(done);
}

void TInspector::ReadProgram() {
  TProgressLine line("decoding the program", Table.ProgramSize,
                     Options.Progress && Table.ProgramSize >= ProgressThreshold);
  try {
    if (Sink)
      StreamSetupProgram(Table, File, *Sink, [&line](uint32_t done) { line.Update(done); });
    else
      DecodeSetupProgram(Table, File, ShowDecodeProgress, &line);
  } catch (const Exception& error) {
    Fault("program block: " + FaultText(error, Table.ProgramOffset));
  }
  line.Finish();
  Report.Program = TProgramReport{Table.ProgramSize, Table.ProgramCrc};
}

// Every language is checked, so that the report tells each one's state;
// the first damaged one is the fault.
void TInspector::CheckLanguages() {
  const size_t damaged = Report.Languages.CheckMessages();
  if (damaged == Report.Languages.Count()) return;
  const TLanguageReport language = Report.Languages[damaged];
  Fault("language " + std::to_string(damaged) + " (\"" + PrintableText(language.Name) +
        "\"): its messages data is damaged: " + language.Damage);
}

void TInspector::CheckSignature() {
  TPeSignature signature;
  try {
    ReadPeSignature(File, Table.TotalSize, signature);
  } catch (const std::runtime_error& error) {
    Report.Signature = signature;
    Fault(error.what());
  }
  Report.Signature = signature;
}

void TInspector::Run() {
  Report.FileSize = File.GetSize();
  ReadOffsetTable();
  CheckTable();
  CheckSetupDataId();
  if (Options.EveryCheck)
    ReportBlockFraming("setup data", uint64_t(Table.SetupDataOffset) + SetupDataIdSize);
  ReadSetupRecords();
  if (!Options.EveryCheck) {
    // The loader may load any language's messages, as the user's system
    // picks it: each one is checked before a byte of the program is given.
    CheckLanguages();
    ReadProgram();
    return;
  }
  // A damaged program block is the fault, but the languages, read before
  // it, are still checked and reported.
  std::string programFault;
  try {
    ReportBlockFraming("program", Table.ProgramOffset);
    ReadProgram();
  } catch (const EInstallerFault& fault) {
    programFault = fault.what();
  }
  try {
    CheckLanguages();
  } catch (const EInstallerFault&) {
    if (programFault.empty()) throw;
  }
  if (!programFault.empty()) Fault(programFault);
  CheckSignature();
}

// File errors name the file themselves ("PATH: cannot read: ..."); the
// caller names it once, so the leading name goes.
std::string WithoutPath(const std::string& text, const std::string& path) {
  const std::string prefix = path + ": ";
  return text.compare(0, prefix.size(), prefix) == 0 ? text.substr(prefix.size()) : text;
}

void RunInspector(const std::string& path, const TInspectOptions& options, TInstallerReport& report,
                  const TProgramPieceSink* sink = nullptr) {
  report.Path = path;
  try {
    TInspector(path, options, report, sink).Run();
  } catch (const EInstallerFault&) {
    throw;
  } catch (const Exception& error) {
    // File errors: the open, or a read the checks above did not foresee.
    throw EInstallerFault(WithoutPath(BytesOf(error.Message()), path));
  } catch (const std::bad_alloc&) {
    throw EInstallerFault("out of memory");
  }
}

}  // namespace

void TInspectedLanguages::Add(TSetupLanguageEntry& entry) {
  TLanguage language;
  language.Name = std::move(entry.Strings[TSetupLanguageEntry::LanguageNameString]);
  language.MessagesData = std::move(entry.Strings[TSetupLanguageEntry::MessagesDataString]);
  language.LanguageId = entry.LanguageId();
  language.CodePage = entry.LanguageCodePage();
  Languages.push_back(std::move(language));
}

// LoadMessages fills the loader's one MessageTable: inspections on other
// threads (kesh review's runs, which read their boxes' languages) take
// turns with it.
std::mutex& MessageTableInUse() {
  static std::mutex inUse;
  return inUse;
}

size_t TInspectedLanguages::CheckMessages() {
  const std::lock_guard<std::mutex> hold(MessageTableInUse());
  size_t firstDamaged = Count();
  for (size_t index = 0; index < Count(); ++index) {
    TLanguage& language = Languages[index];
    const auto* data = reinterpret_cast<const uint8_t*>(language.MessagesData.Data());
    const uint32_t length = language.MessagesData.Length();
    // The block's own checks first, without an exception for each of many
    // damaged languages; then the loading itself, which counts the texts.
    language.Status = TMessagesStatus::Damaged;
    if (!FindMessagesBlockDamage(data, length, language.Damage)) {
      try {
        LoadMessages(data, length, &language.Damage);
        language.Status = TMessagesStatus::Ok;
      } catch (const Exception&) {
      }
      ClearMessages();
    }
    if (language.Status == TMessagesStatus::Damaged) firstDamaged = std::min(firstDamaged, index);
  }
  return firstDamaged;
}

TLanguageReport TInspectedLanguages::Summary(size_t index) const {
  const TLanguage& stored = Languages[index];
  TLanguageReport language;
  language.Name = BytesOf(stored.Name);
  language.LanguageId = stored.LanguageId;
  language.CodePage = stored.CodePage;
  language.MessagesSize = stored.MessagesData.Length();
  language.Status = stored.Status;
  return language;
}

TLanguageReport TInspectedLanguages::operator[](size_t index) const {
  TLanguageReport language = Summary(index);
  if (language.Status == TMessagesStatus::Damaged)
    language.Damage = BytesOf(MessagesDamageText(Languages[index].Damage));
  if (language.Status != TMessagesStatus::Ok) return language;
  const Text& data = Languages[index].MessagesData;
  const std::lock_guard<std::mutex> hold(MessageTableInUse());
  LoadMessages(reinterpret_cast<const uint8_t*>(data.Data()), data.Length());
  for (const Text& text : MessageTable) language.Texts.push_back(BytesOf(text));
  ClearMessages();
  return language;
}

std::vector<TLanguageReport> TInspectedLanguages::All() const {
  std::vector<TLanguageReport> languages;
  for (size_t index = 0; index < Count(); ++index) languages.push_back((*this)[index]);
  return languages;
}

TInstallerReport InspectInstaller(const std::string& path, const TInspectOptions& options) {
  TInstallerReport report;
  try {
    RunInspector(path, options, report);
  } catch (const EInstallerFault& fault) {
    report.Fault = fault.what();
  }
  return report;
}

uint32_t ExtractProgram(const std::string& path, const TInspectOptions& options,
                        const TProgramPieceSink& sink) {
  TInstallerReport report;
  RunInspector(path, options, report, &sink);
  return report.Program->Size;
}
