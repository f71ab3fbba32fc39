// The two forms of kesh inspect's report, printed from one TInstallerReport:
// the text for people and one JSON document for scripts. Owns nothing;
// raises EUnknownLanguage for a language to show that the installer lacks.
#pragma once

#include <ostream>
#include <stdexcept>
#include <string>

#include "tools/kesh/inspect/Inspect.h"

class EUnknownLanguage : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

struct TTextReportOptions {
  bool Texts = false;    // the eleven texts the loader shows, per language
  std::string Language;  // only this language's (compared as /Lang= compares)
};

// The text report: every part the inspection got to, then "All checks
// passed." when there was no fault (the fault itself is the caller's to
// print, on stderr). Texts are shown decoded from their code page, as UTF-8.
// Raises EUnknownLanguage when options.Language names no language.
void WriteTextReport(const TInstallerReport& report, std::ostream& out,
                     const TTextReportOptions& options = TTextReportOptions());

// The JSON document, fault included (tools/kesh/README.md lists the fields).
void WriteJsonReport(const TInstallerReport& report, std::ostream& out);

// Bytes from an installer shown in a text between double quotes: control
// bytes as \xHH, a quote as \" and a backslash as \\, so that the text
// reads back unambiguously.
std::string PrintableText(const std::string& bytes);

// Stored bytes as users see them: decoded from `codePage` to UTF-8, with
// U+FFFD for a byte the code page lacks (any byte above 0x7F for code page 0).
std::string ShownText(const std::string& bytes, uint32_t codePage);
