// Checking an installer file the way the loader does, with the loader's own
// modules, into a report of what it holds and the first fault found. Owns
// the report it returns; ExtractProgram raises EInstallerFault.
#pragma once

#include <stdint.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "data/SetupData.h"
#include "data/Struct.h"
#include "messages/Msgs.h"
#include "support/Base.h"
#include "tools/kesh/pe/PeSignature.h"
#include "tools/kesh/extract/ProgramStream.h"

class EInstallerFault : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

struct TInspectOptions {
  bool Progress = false;  // the progress line of the program's decoding on stderr
  // Beyond what the loader reads: every chunk CRC of both blocks and the
  // signature. Extraction, like the loader, leaves them out; it checks
  // every language's messages, since the loader may load any of them,
  // before the program is read.
  bool EveryCheck = true;
};

// The offset table as found, before its checks.
struct TTableReport {
  uint64_t ResourceOffset = 0;  // file offset of the first copy of RT_RCDATA 11111
  TLoaderOffsetTable Fields;
  bool UsualSignature = false;  // Signature is the current format's
};

// The header of a compressed block's LZMA stream, within the reader's limits.
struct TLzmaReport {
  uint32_t Lc = 0;
  uint32_t Lp = 0;
  uint32_t Pb = 0;
  uint32_t DictionarySize = 0;
};

// A block whose framing passed: the header CRC and every chunk's CRC.
struct TBlockReport {
  std::string Name;         // "setup data" or "program"
  uint64_t Offset = 0;      // file offset of its 9-byte header
  bool Compressed = false;  // IsCompressed
  uint32_t PayloadSize = 0;
  uint32_t Chunks = 0;
  uint32_t StrayBytes = 0;  // after the last chunk, fewer than 5
  // A compressed block's stream header, from its first chunk; none for a
  // stored block, or a header the decoder will refuse (its fault names it).
  std::optional<TLzmaReport> Lzma;
};

// The setup header's fields that the loader reads.
struct THeaderReport {
  std::string PromptName;  // the bytes as stored
  int32_t LanguageEntryCount = 0;
  uint8_t LanguageDetection = 0;
  bool NoStartupPrompt = false;
};

enum class TMessagesStatus { Unchecked, Ok, Damaged };

struct TLanguageReport {
  std::string Name;  // LanguageName, the bytes as stored
  uint32_t LanguageId = 0;
  uint32_t CodePage = 0;
  uint32_t MessagesSize = 0;
  TMessagesStatus Status = TMessagesStatus::Unchecked;
  std::string Damage;  // why LoadMessages refuses the data, when Damaged
  std::vector<std::string> Texts;  // the 207 texts as loaded, when Ok
};

// The language entries as read, each with its messages' verdict once
// checked. Of an entry only what the report shows is kept, and a
// language's report is made when it is asked for, so that the printers
// write one language at a time and a million entries take less memory
// than the loader's own.
class TInspectedLanguages {
public:
  // Keeps the entry's name, identifier, code page and messages data.
  void Add(TSetupLanguageEntry& entry);
  // Checks each language's messages as LoadMessages does and keeps the
  // verdict; returns the index of the first damaged one, Count() if none.
  size_t CheckMessages();

  size_t Count() const { return Languages.size(); }
  bool Empty() const { return Languages.empty(); }
  // Name, LanguageId, CodePage, MessagesSize and Status.
  TLanguageReport Summary(size_t index) const;
  // The summary with the Damage when the messages are damaged, or with
  // the 207 texts as loaded when they are Ok (the message table is loaded
  // for them, and cleared again).
  TLanguageReport operator[](size_t index) const;
  // Every language's whole report, for a caller that needs them together.
  std::vector<TLanguageReport> All() const;

private:
  struct TLanguage {
    Text Name;          // LanguageName as stored
    Text MessagesData;  // as stored
    uint32_t LanguageId = 0;
    uint32_t CodePage = 0;
    TMessagesStatus Status = TMessagesStatus::Unchecked;
    TMessagesDamage Damage;  // why the messages were refused, when Damaged
  };

  std::vector<TLanguage> Languages;
};

struct TProgramReport {
  uint32_t Size = 0;
  uint32_t Crc = 0;  // equal to ProgramCrc: the report has it only when it matched
};

// Each part is there once the inspection got to it, in the order of the
// checks; the first fault stops the checks after it (the languages, read
// together, are each checked).
struct TInstallerReport {
  std::string Path;
  uint64_t FileSize = 0;
  std::optional<TTableReport> Table;
  bool TableChecked = false;  // Version, TableCrc and TotalSize passed
  bool SetupDataIdChecked = false;
  std::vector<TBlockReport> Blocks;  // setup data, then program
  std::optional<THeaderReport> Header;
  TInspectedLanguages Languages;  // the entries that arrived whole
  std::optional<TProgramReport> Program;
  std::optional<TPeSignature> Signature;  // once read, signed or not
  std::string Fault;                     // the first fault; empty when every check passed
};

// Runs every check in the loader's order: the table's Version and TableCrc,
// the file size, the SetupDataId, both blocks' CRCs, both LZMA streams, the
// program's CRC, every language's messages, then the certificate table.
// A fault ends up in the report's Fault, never as an exception.
TInstallerReport InspectInstaller(const std::string& path, const TInspectOptions& options);

// Reads the installer as the loader does and hands the program to `sink`
// piece by piece, each once it has passed the chunk CRCs and the decoder;
// returns the program's size once its CRC has matched. Raises
// EInstallerFault with the first fault, after which what `sink` was given
// is not the program; a failure of `sink` itself passes through.
uint32_t ExtractProgram(const std::string& path, const TInspectOptions& options,
                        const TProgramPieceSink& sink);
