// The inspector: the offset table is found in the installer's own PE
// resources, then the installer is read by the loader's own reading path
// (data/SetupData), with the inspector's extra checks around it: every
// chunk's CRC of both blocks and every language's messages.

#include "tools/kesh/Examine.h"

#include <stdio.h>
#include <string.h>

#include <iomanip>
#include <memory>
#include <sstream>

#include "data/Compress.h"
#include "data/Crc32.h"
#include "data/SetupData.h"
#include "data/Struct.h"
#include "messages/Msgs.h"
#include "tools/kesh/FileAdapters.h"
#include "tools/kesh/MessagesFile.h"
#include "tools/kesh/PeResource.h"

namespace {

constexpr uint32_t ChunkSize = 4096;
constexpr uint32_t ProgressThreshold = 8u << 20;

[[noreturn]] void Fault(const std::string& reason) { throw InstallerFault(reason); }

std::string Hex(uint32_t value) {
  std::ostringstream text;
  text << "0x" << std::uppercase << std::hex << std::setw(8) << std::setfill('0') << value;
  return text.str();
}

std::string Printable(const std::string& text) {
  std::string result;
  for (unsigned char character : text) {
    if (character >= 0x20 && character != 0x7F) {
      result += char(character);
    } else {
      char escape[8];
      snprintf(escape, sizeof escape, "\\x%02X", character);
      result += escape;
    }
  }
  return result;
}

std::string TextOf(const Text& text) { return std::string(text.Data(), text.Length()); }

class Inspector {
public:
  Inspector(const std::string& path, const InspectOptions& options)
      : File(path, TPosixFile::Mode::Read), Options(options) {}

  TByteBuffer Run();

private:
  template <typename... Parts>
  void Say(const Parts&... parts) {
    if (!Options.Report) return;
    (*Options.Report << ... << parts) << '\n';
  }

  void ReadOffsetTable();
  void CheckTable();
  void CheckSetupDataId();
  void CheckBlockFraming(const char* name, uint64_t start);
  void ReadSetupRecords();
  TByteBuffer ReadProgram();
  void CheckLanguages();

  TPosixFile File;
  const InspectOptions& Options;
  uint64_t FileSize = 0;
  uint8_t TableBytes[TLoaderOffsetTable::Size] = {};
  TLoaderOffsetTable Table;
  TSetupData SetupData;
};

void Inspector::ReadOffsetTable() {
  PeByteSource source;
  source.Size = FileSize;
  source.ReadAt = [this](uint64_t offset, uint8_t* buffer, uint32_t count) {
    File.Seek(offset);
    File.ReadFully(buffer, count);
  };
  std::vector<PeResourceData> copies;
  try {
    copies = FindPeResource(source, PeResourceTypeRcData, TLoaderOffsetTable::ResourceId);
  } catch (const std::exception& error) {
    Fault(std::string("the loader part: ") + error.what());
  }
  if (copies.empty()) Fault("the loader has no RT_RCDATA resource 11111 (the offset table)");
  for (const PeResourceData& copy : copies) {
    if (copy.Size != TLoaderOffsetTable::Size)
      Fault("RT_RCDATA resource 11111 is " + std::to_string(copy.Size) + " bytes long, not 44");
    uint8_t bytes[TLoaderOffsetTable::Size];
    source.ReadAt(copy.FileOffset, bytes, sizeof bytes);
    if (&copy != &copies.front() && memcmp(bytes, TableBytes, sizeof bytes) != 0)
      Fault("the offset table resource differs between its languages");
    memcpy(TableBytes, bytes, sizeof bytes);
  }
  Table = TLoaderOffsetTable::Parse(TableBytes);
  Say("Offset table (RT_RCDATA 11111 at file offset ", copies.front().FileOffset, "):");
  std::ostringstream signature;
  for (uint8_t byte : Table.Signature)
    signature << std::uppercase << std::hex << std::setw(2) << std::setfill('0') << int(byte);
  Say("  Signature        ", signature.str(),
      memcmp(Table.Signature, LoaderOffsetTableSignature, 12) == 0 ? "" : " (not the usual one)");
  Say("  Version          ", Table.Version);
  Say("  TotalSize        ", Table.TotalSize);
  Say("  ProgramOffset    ", Table.ProgramOffset);
  Say("  ProgramSize      ", Table.ProgramSize);
  Say("  ProgramCrc       ", Hex(Table.ProgramCrc));
  Say("  SetupDataOffset  ", Table.SetupDataOffset);
  Say("  FilesOffset      ", Table.FilesOffset);
  Say("  TableCrc         ", Hex(Table.TableCrc));
}

void Inspector::CheckTable() {
  try {
    Table = CheckLoaderOffsetTable(TableBytes, File);
  } catch (const ECompressDataError& error) {
    Fault(TextOf(error.Message()));
  }
  Say("File size          ", FileSize, " (TotalSize ok)");
}

void Inspector::CheckSetupDataId() {
  if (uint64_t(Table.SetupDataOffset) + SetupDataIdSize > FileSize)
    Fault("the file ends before the 64 bytes of the SetupDataId at SetupDataOffset " +
          std::to_string(Table.SetupDataOffset));
  try {
    ::CheckSetupDataId(Table, File);
  } catch (const ECompressDataError& error) {
    Fault(TextOf(error.Message()));
  }
  Say("SetupDataId        ok");
}

// The block's header and every chunk's CRC, read raw, so that a fault is
// named by chunk and file offset rather than as the reader's one text.
void Inspector::CheckBlockFraming(const char* name, uint64_t start) {
  const std::string where = std::string(name) + " block at " + std::to_string(start) + ": ";
  uint8_t header[9];
  if (start > FileSize || FileSize - start < sizeof header)
    Fault(where + "the file ends inside the 9-byte block header");
  File.Seek(start);
  File.ReadFully(header, sizeof header);
  const uint32_t headerCrc = ReadLE32(header);
  if (ComputeCrc32(header + 4, 5) != headerCrc) Fault(where + "the block header's CRC is wrong");
  uint32_t left = ReadLE32(header + 4);
  if (start + sizeof header + left > FileSize)
    Fault(where + "PayloadSize " + std::to_string(left) + " runs past the end of the file");
  uint32_t chunk = 0;
  uint8_t buffer[ChunkSize];
  uint64_t position = start + sizeof header;
  for (; left >= 5; ++chunk) {
    const uint32_t size = left - 4 < ChunkSize ? left - 4 : ChunkSize;
    uint8_t crc[4];
    File.ReadFully(crc, 4);
    File.ReadFully(buffer, size);
    if (ComputeCrc32(buffer, int32_t(size)) != ReadLE32(crc))
      Fault(where + "the CRC of chunk " + std::to_string(chunk) + " (file offset " +
            std::to_string(position) + ") is wrong");
    position += 4 + size;
    left -= 4 + size;
  }
  Say(name, " block: ", header[8] ? "compressed" : "stored", ", PayloadSize ",
      ReadLE32(header + 4), ", ", chunk, " chunks, CRCs ok",
      left ? " (" + std::to_string(left) + " stray bytes after the last chunk)" : "");
}

void Inspector::ReadSetupRecords() {
  try {
    // Where CheckSetupDataId left the file, before the framing checks.
    File.Seek(uint64_t(Table.SetupDataOffset) + SetupDataIdSize);
    SetupData.Read(File);
  } catch (const Exception& error) {
    const TSetupHeader& header = SetupData.Header;
    if (SetupData.HeaderRead && header.LanguageEntryCount() < 0) Fault(TextOf(error.Message()));
    const std::string record =
        SetupData.HeaderRead
            ? "language entry " + std::to_string(SetupData.LanguageEntries.Count())
            : "the setup header";
    Fault("setup data block, reading " + record + ": " + TextOf(error.Message()));
  }
  const TSetupHeader& header = SetupData.Header;
  Say("Setup header:");
  Say("  PromptName         \"", Printable(TextOf(header.PromptName())), "\"");
  Say("  LanguageEntryCount ", header.LanguageEntryCount());
  Say("  LanguageDetection  ", int(header.LanguageDetection()),
      header.LanguageDetection() == 0   ? " (user-interface language)"
      : header.LanguageDetection() == 1 ? " (user locale)"
                                        : " (none)");
  Say("  NoStartupPrompt    ", header.NoStartupPrompt() ? 1 : 0);
}

void ShowDecodeProgress(void*, uint32_t done, uint32_t total) {
  fprintf(stderr, "\rkesh: decoding the program: %3u%%", unsigned(uint64_t(done) * 100 / total));
  if (done == total) fprintf(stderr, "\n");
}

TByteBuffer Inspector::ReadProgram() {
  const bool progress = Options.Progress && Table.ProgramSize >= ProgressThreshold;
  TByteBuffer program;
  try {
    program = DecodeSetupProgram(Table, File, progress ? ShowDecodeProgress : nullptr);
  } catch (const Exception& error) {
    if (progress) fprintf(stderr, "\n");
    Fault("program block: " + TextOf(error.Message()));
  }
  Say("Program            ", program.Size(), " bytes, CRC-32 ", Hex(Table.ProgramCrc), " ok");
  return program;
}

void Inspector::CheckLanguages() {
  Say("Languages:");
  const TSetupLanguageEntries& entries = SetupData.LanguageEntries;
  for (int32_t index = 0; index < entries.Count(); ++index) {
    const TSetupLanguageEntry& entry = entries[index];
    const Text& data = entry.MessagesData();
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.Data());
    try {
      LoadMessages(bytes, data.Length());
    } catch (const Exception&) {
      ClearMessages();
      const std::string reason = DiagnoseMessagesData(bytes, data.Length());
      Fault("language " + std::to_string(index) + " (\"" +
            Printable(TextOf(entry.LanguageName())) + "\"): its messages data is damaged" +
            (reason.empty() ? "" : ": " + reason));
    }
    ClearMessages();
    std::ostringstream id;
    id << "0x" << std::uppercase << std::hex << std::setw(4) << std::setfill('0')
       << entry.LanguageId();
    Say("  ", index, "  \"", Printable(TextOf(entry.LanguageName())), "\"  LanguageId ",
        id.str(), "  CodePage ", entry.LanguageCodePage(), "  messages ok (", data.Length(),
        " bytes)");
  }
}

TByteBuffer Inspector::Run() {
  FileSize = File.GetSize();
  ReadOffsetTable();
  CheckTable();
  CheckSetupDataId();
  if (Options.EveryCheck) {
    CheckBlockFraming("setup data", uint64_t(Table.SetupDataOffset) + SetupDataIdSize);
    CheckBlockFraming("program", Table.ProgramOffset);
  }
  ReadSetupRecords();
  TByteBuffer program = ReadProgram();
  if (Options.EveryCheck) CheckLanguages();
  return program;
}

}  // namespace

TByteBuffer InspectInstaller(const std::string& path, const InspectOptions& options) {
  try {
    return Inspector(path, options).Run();
  } catch (const InstallerFault&) {
    throw;
  } catch (const Exception& error) {
    // File errors: the open, or a read the checks above did not foresee.
    throw InstallerFault(TextOf(error.Message()));
  } catch (const std::bad_alloc&) {
    throw InstallerFault("out of memory");
  }
}
