// The two forms of kesh inspect's report, printed from one InstallerReport:
// the text for people and one JSON document for scripts. Owns nothing;
// raises nothing but the stream's own errors.
#pragma once

#include <ostream>
#include <string>

#include "tools/kesh/Examine.h"

// The text report: every part the inspection got to, then "All checks
// passed." when there was no fault (the fault itself is the caller's to
// print, on stderr).
void WriteTextReport(const InstallerReport& report, std::ostream& out);

// The JSON document, fault included (tools/kesh/README.md lists the fields).
void WriteJsonReport(const InstallerReport& report, std::ostream& out);

// Bytes from an installer shown in a text: control bytes as \xHH.
std::string PrintableText(const std::string& bytes);
