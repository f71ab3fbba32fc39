// The text report keeps the layout people and the tests read; the JSON
// document names the installer format's own fields as the loader does
// (CamelCase) and kesh's own keys in lower case.

#include "tools/kesh/inspect/Report.h"

#include <algorithm>
#include <sstream>

#include <nlohmann/json.hpp>

#include "tools/HexText.h"
#include "tools/kesh/text/CodePages.h"
#include "tools/kesh/pack/LoaderMessages.h"

namespace {

using TJson = nlohmann::ordered_json;

// Two digits a byte, in stored order and without separators; both reports show the signature in
// this form.
std::string SignatureHex(const TLoaderOffsetTable& table) {
  std::string text;
  for (uint8_t byte : table.Signature) text += HexDigits(byte, 2);
  return text;
}

// Only 0 and 1 have a meaning of their own here; each other value, 2 or 255 alike, reads as
// "none".
const char* DetectionName(uint8_t detection) {
  return detection == 0 ? "user-interface language" : detection == 1 ? "user locale" : "none";
}

// These words are also the values of "status" in the JSON document, so rewording one changes what
// readers of the JSON see.
const char* StatusName(TMessagesStatus status) {
  return status == TMessagesStatus::Ok        ? "ok"
         : status == TMessagesStatus::Damaged ? "damaged"
                                             : "unchecked";
}

const char Replacement[] = "\xEF\xBF\xBD";  // U+FFFD

// The code page PromptName is shown in: the first entry's that names one.
uint32_t PromptCodePage(const TInstallerReport& report) {
  // The header carries no code page for its PromptName, so one is borrowed from the languages.
  // Entries with code page 0 are passed over: 0, 1252, 932 gives 1252. Without any, the result is
  // 0.
  for (size_t index = 0; index < report.Languages.Count(); ++index)
    if (const uint32_t codePage = report.Languages.Summary(index).CodePage) return codePage;
  return 0;
}

// The name as /Lang= compares it: ASCII letters in upper case.
std::string Folded(std::string name) {
  // Works on the function's own copy and touches only a to z, so "en-gb" becomes "EN-GB" while the
  // bytes of a multi-byte character stay as they are.
  for (char& character : name)
    if (character >= 'a' && character <= 'z') character = char(character - 'a' + 'A');
  return name;
}

// --- text ------------------------------------------------------------------

void WriteTable(const TTableReport& table, std::ostream& out) {
  const TLoaderOffsetTable& fields = table.Fields;
  out << "Offset table (RT_RCDATA 11111 at file offset " << table.ResourceOffset << "):\n"
      << "  Signature        " << SignatureHex(fields)
      << (table.UsualSignature ? "" : " (not the usual one)") << "\n"
      << "  Version          " << fields.Version << "\n"
      << "  TotalSize        " << fields.TotalSize << "\n"
      << "  ProgramOffset    " << fields.ProgramOffset << "\n"
      << "  ProgramSize      " << fields.ProgramSize << "\n"
      << "  ProgramCrc       " << HexNumber(fields.ProgramCrc, 8) << "\n"
      << "  SetupDataOffset  " << fields.SetupDataOffset << "\n"
      << "  FilesOffset      " << fields.FilesOffset << "\n"
      << "  TableCrc         " << HexNumber(fields.TableCrc, 8) << "\n";
}

// "CRCs ok" is fixed text: a TBlockReport exists only for a block whose header and chunk CRCs have
// passed.
void WriteBlock(const TBlockReport& block, std::ostream& out) {
  out << block.Name << " block: " << (block.Compressed ? "compressed" : "stored")
      << ", PayloadSize " << block.PayloadSize << ", " << block.Chunks << " chunks, CRCs ok";
  if (block.StrayBytes) out << " (" << block.StrayBytes << " stray bytes after the last chunk)";
  // Missing for a stored block and for a stream header the decoder will refuse; the line then ends
  // without the LZMA part.
  if (block.Lzma)
    out << "; LZMA lc=" << block.Lzma->Lc << " lp=" << block.Lzma->Lp << " pb=" << block.Lzma->Pb
        << ", dictionary " << block.Lzma->DictionarySize << " bytes";
  out << "\n";
}

// LanguageDetection is a uint8_t, which a stream would write as a character; the cast to int makes
// it a number.
void WriteHeader(const THeaderReport& header, uint32_t promptCodePage, std::ostream& out) {
  out << "Setup header:\n"
      << "  PromptName         \"" << PrintableText(ShownText(header.PromptName, promptCodePage))
      << "\"\n"
      << "  LanguageEntryCount " << header.LanguageEntryCount << "\n"
      << "  LanguageDetection  " << int(header.LanguageDetection) << " ("
      << DetectionName(header.LanguageDetection) << ")\n"
      << "  NoStartupPrompt    " << (header.NoStartupPrompt ? 1 : 0) << "\n";
}

void WriteLanguages(const TInstallerReport& report, std::ostream& out) {
  out << "Languages:\n";
  for (size_t index = 0; index < report.Languages.Count(); ++index) {
    // The summary is enough for this line and spares loading the message table, which operator[]
    // does for a language whose messages are Ok.
    const TLanguageReport language = report.Languages.Summary(index);
    // Converted first, escaped second. In the other order a byte 0x5C that is the second half of a
    // double-byte character, as in code page 932, would be taken for a backslash and the character
    // broken.
    out << "  " << index << "  \""
        << PrintableText(ShownText(language.Name, language.CodePage)) << "\"  LanguageId "
        << HexNumber(language.LanguageId, 4) << "  CodePage " << language.CodePage << "  messages "
        << (language.Status == TMessagesStatus::Unchecked ? "not checked"
                                                         : StatusName(language.Status))
        << " (" << language.MessagesSize << " bytes)\n";
  }
}

void WriteSignature(const TPeSignature& signature, uint32_t totalSize, std::ostream& out) {
  if (!signature.Present) {
    out << "Certificate table  none (not signed)\n";
    return;
  }
  // A table that starts exactly at TotalSize counts as after it: with TotalSize 1000, offset 1000
  // is "after" and 999 is "before".
  out << "Certificate table  file offset " << signature.TableOffset << ", " << signature.TableSize
      << " bytes, " << (signature.TableOffset >= totalSize ? "after" : "before") << " TotalSize "
      << totalSize << "\n";
  for (size_t index = 0; index < signature.Certificates.size(); ++index) {
    const TPeCertificate& certificate = signature.Certificates[index];
    out << "  " << index << "  file offset " << certificate.FileOffset << ", length "
        << certificate.Length << ", revision " << HexNumber(certificate.Revision, 4) << ", type "
        << certificate.Type << " (PKCS#7 signed data)\n";
  }
  // Without a computed checksum there is nothing to compare, so the checksum line is left out
  // altogether.
  if (!signature.ChecksumComputed) return;
  out << "PE checksum        " << HexNumber(signature.StoredChecksum, 8);
  // Zero is tested before the comparison, so a field that was never filled in is not shown as a
  // mismatch.
  if (signature.StoredChecksum == 0)
    out << " (none written)\n";
  else if (signature.StoredChecksum == signature.ComputedChecksum)
    out << " ok\n";
  else
    out << ", the file's is " << HexNumber(signature.ComputedChecksum, 8) << "\n";
}

// The eleven texts of each language the options name, as users see them.
void WriteTexts(const TInstallerReport& report, const TTextReportOptions& options,
                std::ostream& out) {
  // With no language asked for, nothing can be missing, so an installer without languages does not
  // end in EUnknownLanguage.
  bool found = options.Language.empty();
  for (size_t index = 0; index < report.Languages.Count(); ++index) {
    const TLanguageReport summary = report.Languages.Summary(index);
    const std::string name = ShownText(summary.Name, summary.CodePage);
    // Compared in the converted form, not as the stored bytes. The loop goes on after a match, so
    // entries that share a name are all printed.
    if (!options.Language.empty() && Folded(name) != Folded(options.Language)) continue;
    // Fetched only after the name has matched, since this loads the language's whole message
    // table.
    const TLanguageReport language = report.Languages[index];
    // Set before the status is looked at: a language with damaged messages still counts as found.
    found = true;
    out << "Texts of language " << index << " \"" << PrintableText(name) << "\" (code page "
        << language.CodePage << "):\n";
    // Texts is filled only when the status is Ok; indexing it below for another status would run
    // past its end.
    if (language.Status != TMessagesStatus::Ok) {
      out << "  (its messages data is " << StatusName(language.Status) << ")\n";
      continue;
    }
    for (const TLoaderMessage& message : LoaderMessages) {
      std::string id = std::to_string(message.Id) + " " + message.Name;
      // Pads to 29 columns so that the quoted texts line up: an id of 12 characters gets 17
      // spaces. The max keeps a longer id from being cut by resize.
      id.resize(std::max<size_t>(id.size(), 29), ' ');
      out << "  " << id << " \""
          << PrintableText(ShownText(language.Texts[message.Id], language.CodePage)) << "\"\n";
    }
  }
  if (!found) throw EUnknownLanguage("no language is named " + options.Language);
}

// --- JSON ------------------------------------------------------------------

TJson TableJson(const TInstallerReport& report) {
  // A part the inspection did not get to is null in the document rather than left out, so its key
  // can be relied on.
  if (!report.Table) return nullptr;
  const TLoaderOffsetTable& fields = report.Table->Fields;
  // The fields are given as found even when a check of the table failed; "checked" tells the two
  // cases apart. The CRCs are plain numbers here, not hexadecimal as in the text report.
  return TJson{{"resource_offset", report.Table->ResourceOffset},
              {"Signature", SignatureHex(fields)},
              {"usual_signature", report.Table->UsualSignature},
              {"Version", fields.Version},
              {"TotalSize", fields.TotalSize},
              {"ProgramOffset", fields.ProgramOffset},
              {"ProgramSize", fields.ProgramSize},
              {"ProgramCrc", fields.ProgramCrc},
              {"SetupDataOffset", fields.SetupDataOffset},
              {"FilesOffset", fields.FilesOffset},
              {"TableCrc", fields.TableCrc},
              {"checked", report.TableChecked}};
}

TJson LzmaJson(const std::optional<TLzmaReport>& lzma) {
  if (!lzma) return nullptr;
  return TJson{{"lc", lzma->Lc},
               {"lp", lzma->Lp},
               {"pb", lzma->Pb},
               {"dictionary_size", lzma->DictionarySize}};
}

TJson BlocksJson(const TInstallerReport& report) {
  // Both keys are set up front, which fixes their order and leaves null for a block that did not
  // pass. Assigning to a key that exists keeps its place in an ordered_json.
  TJson blocks{{"setup_data", nullptr}, {"program", nullptr}};
  for (const TBlockReport& block : report.Blocks)
    blocks[block.Name == "program" ? "program" : "setup_data"] =
        TJson{{"offset", block.Offset},           {"IsCompressed", block.Compressed ? 1 : 0},
              {"PayloadSize", block.PayloadSize}, {"chunks", block.Chunks},
              {"stray_bytes", block.StrayBytes},  {"lzma", LzmaJson(block.Lzma)}};
  return blocks;
}

// The name is given twice because conversion can lose bytes to U+FFFD; the hexadecimal form keeps
// exactly what is stored.
TJson HeaderJson(const TInstallerReport& report) {
  if (!report.Header) return nullptr;
  const THeaderReport& header = *report.Header;
  return TJson{{"PromptName", ShownText(header.PromptName, PromptCodePage(report))},
              {"PromptName_hex", HexOf(header.PromptName)},
              {"LanguageEntryCount", header.LanguageEntryCount},
              {"LanguageDetection", header.LanguageDetection},
              {"NoStartupPrompt", header.NoStartupPrompt ? 1 : 0}};
}

// A value as it stands at `depth` in the document (two spaces a level).
// The path and the texts may hold any bytes: invalid UTF-8 becomes U+FFFD
// rather than an exception.
void WriteJsonValue(const TJson& value, size_t depth, std::ostream& out) {
  // The dump is laid out as if the value stood at the top of a document; the loop below shifts it
  // to its depth.
  const std::string text = value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  const std::string indent(2 * depth, ' ');
  size_t start = 0;
  // A line break inside a JSON string is escaped by the serializer, so each '\n' found here is
  // layout and can be followed by the indent. At depth 1 a member dumped with two spaces ends up
  // with four. The first line gets no indent, because the caller has already written the key
  // before it.
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    out.write(text.data() + start, std::streamsize(end + 1 - start)) << indent;
  // The last line has no '\n' of its own; a value on a single line, such as a number or null, is
  // written here alone.
  out.write(text.data() + start, std::streamsize(text.size() - start));
}

// Appends a text as one JSON string; invalid UTF-8 becomes U+FFFD rather
// than an exception. Printable ASCII without a quote or a backslash stands
// as it is, as the serializer writes it, without a document made for it.
void AppendJsonString(const std::string& text, std::string& to) {
  // Bytes from 0x80 up fail this test whether char is signed (they are negative, below 0x20) or
  // unsigned (they are above 0x7F), so non-ASCII text goes through the serializer, which checks
  // its UTF-8.
  const bool plain = std::all_of(text.begin(), text.end(), [](char byte) {
    return byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\';
  });
  if (!plain) {
    to += TJson(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return;
  }
  to += '"';
  to += text;
  to += '"';
}

// One language as the document's one dump would lay it out in the
// languages array, appended to `text` field by field: a small document
// built, dumped and freed for each of a million languages cost more than
// all the reading.
void AppendLanguageJson(const TLanguageReport& language, size_t index, std::string& text) {
  // Starts with the comma that ends the previous field, so it cannot write the object's first one;
  // "index" is written by hand below. The spaces here and in the literals below must match the
  // two-a-level layout of WriteJsonValue.
  const auto field = [&text](const char* name) {
    text += ",\n      \"";
    text += name;
    text += "\": ";
  };
  text += "{\n      \"index\": ";
  text += std::to_string(index);
  field("name");
  AppendJsonString(ShownText(language.Name, language.CodePage), text);
  field("name_hex");
  AppendJsonString(HexOf(language.Name), text);
  field("LanguageId");
  text += std::to_string(language.LanguageId);
  field("CodePage");
  text += std::to_string(language.CodePage);
  field("messages");
  text += "{\n        \"size\": ";
  text += std::to_string(language.MessagesSize);
  text += ",\n        \"status\": ";
  AppendJsonString(StatusName(language.Status), text);
  // "damage" comes only with damaged messages and "texts" only with Ok ones; an unchecked language
  // has just its size and status.
  if (language.Status == TMessagesStatus::Damaged) {
    text += ",\n        \"damage\": ";
    AppendJsonString(language.Damage, text);
  }
  if (language.Status == TMessagesStatus::Ok) {
    // Keyed by the message's Id as a string; the ordered type keeps the order of LoaderMessages.
    TJson texts = TJson::object();
    for (const TLoaderMessage& message : LoaderMessages) {
      const std::string& stored = language.Texts[message.Id];
      texts[std::to_string(message.Id)] = TJson{{"name", message.Name},
                                               {"text", ShownText(stored, language.CodePage)},
                                               {"hex", HexOf(stored)}};
    }
    std::ostringstream dumped;
    // Depth 4 because the "texts" key stands eight spaces in, two for each level; its entries then
    // land at ten.
    WriteJsonValue(texts, 4, dumped);
    text += ",\n        \"texts\": ";
    text += dumped.str();
  }
  text += "\n      }\n    }";
}

// Null means the certificate table was not read; {"signed": false} means it was read and there is
// no signature.
TJson SignatureJson(const TInstallerReport& report) {
  if (!report.Signature) return nullptr;
  const TPeSignature& signature = *report.Signature;
  if (!signature.Present) return TJson{{"signed", false}};
  TJson certificates = TJson::array();
  for (const TPeCertificate& certificate : signature.Certificates)
    certificates.push_back(TJson{{"offset", certificate.FileOffset},
                                {"length", certificate.Length},
                                {"revision", certificate.Revision},
                                {"type", certificate.Type}});
  const uint32_t totalSize = report.Table ? report.Table->Fields.TotalSize : 0;
  return TJson{
      {"signed", true},
      {"offset", signature.TableOffset},
      {"size", signature.TableSize},
      {"after_total_size", signature.TableOffset >= totalSize},
      {"certificates", certificates},
      {"checksum", TJson{{"stored", signature.StoredChecksum},
                        {"computed", signature.ChecksumComputed ? TJson(signature.ComputedChecksum)
                                                                : TJson(nullptr)}}}};
}

}  // namespace

// Keeps a text on one line and within its quotes: a tab becomes \x09, and a quote or backslash
// gets a backslash before it, so an escape can be told from the same characters in the text. Bytes
// from 0x80 up pass unchanged, which leaves UTF-8 intact.
std::string PrintableText(const std::string& bytes) {
  std::string result;
  // Read as unsigned char: with a signed char, bytes from 0x80 up would be negative, fail the 0x20
  // test and come out as escapes.
  for (unsigned char character : bytes) {
    if (character == '"' || character == '\\')
      result += {'\\', char(character)};
    else if (character >= 0x20 && character != 0x7F)
      result += char(character);
    else
      result += "\\x" + HexDigits(character, 2);
  }
  return result;
}

// A code page the conversion refuses comes from the installer's data and must not stop the report,
// so the text is converted again with code page 0. An exception from that second attempt does pass
// through.
std::string ShownText(const std::string& bytes, uint32_t codePage) {
  try {
    return FromCodePage(bytes, codePage, Replacement);
  } catch (const std::runtime_error&) {
    return FromCodePage(bytes, 0, Replacement);  // a code page iconv does not know
  }
}

// Each part is printed only if the inspection got that far, so after a fault the report ends with
// the last part reached. The fault's own text is not written here; the caller has it in
// report.Fault.
void WriteTextReport(const TInstallerReport& report, std::ostream& out,
                     const TTextReportOptions& options) {
  if (report.Table) WriteTable(*report.Table, out);
  if (report.TableChecked) out << "File size          " << report.FileSize << " (TotalSize ok)\n";
  if (report.SetupDataIdChecked) out << "SetupDataId        ok\n";
  for (const TBlockReport& block : report.Blocks) WriteBlock(block, out);
  if (report.Header) WriteHeader(*report.Header, PromptCodePage(report), out);
  if (report.Program)
    out << "Program            " << report.Program->Size << " bytes, CRC-32 "
        << HexNumber(report.Program->Crc, 8) << " ok\n";
  // Tied to the header, not to the number of languages: once the header was read the heading
  // appears, even with no entries under it.
  if (report.Header) WriteLanguages(report, out);
  // Table is used without a test because the signature is read last, after the table; a change to
  // that order must keep this true.
  if (report.Signature) WriteSignature(*report.Signature, report.Table->Fields.TotalSize, out);
  // Throws EUnknownLanguage when no language has the name asked for; the parts above have been
  // written by then, the closing line below has not.
  if (options.Texts || !options.Language.empty()) WriteTexts(report, options, out);
  if (report.Fault.empty()) out << "All checks passed.\n";
}

// Everything but the languages is built as two small documents, head and tail, and the languages
// are streamed between them. A new member belongs in one or the other according to its place in
// the key order.
void WriteJsonReport(const TInstallerReport& report, std::ostream& out) {
  const TJson head{{"file", report.Path},
                  {"file_size", report.FileSize},
                  {"fault", report.Fault.empty() ? TJson(nullptr) : TJson(report.Fault)},
                  {"table", TableJson(report)},
                  {"setup_data_id_ok", report.SetupDataIdChecked},
                  {"blocks", BlocksJson(report)},
                  {"header", HeaderJson(report)}};
  const TJson tail{{"program", report.Program ? TJson{{"size", report.Program->Size},
                                                    {"crc", report.Program->Crc}}
                                             : TJson(nullptr)},
                  {"signature", SignatureJson(report)}};
  // The document as one dump would lay it out, written member by member
  // and the languages one at a time, so that no language waits in memory.
  const char* separator = "{\n  ";
  // The first pass opens the document with the brace; from then on the separator is a comma, which
  // the "languages" key and the tail members use as well.
  for (const auto& [key, value] : head.items()) {
    out << separator << TJson(key).dump() << ": ";
    WriteJsonValue(value, 1, out);
    separator = ",\n  ";
  }
  out << separator << "\"languages\": [";
  // Written in pieces of about 64 KiB: a stream write per field of a
  // million languages cost a third of the time.
  std::string pending;
  for (size_t index = 0; index < report.Languages.Count(); ++index) {
    pending += index ? ",\n    " : "\n    ";
    // The full report of a language, with its texts, lives only for this call, so memory does not
    // grow with the number of languages.
    AppendLanguageJson(report.Languages[index], index, pending);
    // Tested after a whole language has been appended, so a piece can be larger than 65536 bytes,
    // and a language is never split between two writes.
    if (pending.size() >= 65536) {
      out.write(pending.data(), std::streamsize(pending.size()));
      pending.clear();
    }
  }
  // Writes what stayed below the threshold; with no languages this is zero bytes.
  out.write(pending.data(), std::streamsize(pending.size()));
  // An empty array closes on the same line as "[]", as the serializer writes it; otherwise the
  // bracket gets its own line at the key's indent.
  out << (report.Languages.Empty() ? "]" : "\n  ]");
  for (const auto& [key, value] : tail.items()) {
    out << separator << TJson(key).dump() << ": ";
    WriteJsonValue(value, 1, out);
  }
  out << "\n}\n";
}
