// The two forms of kesh run's report: a text for people and one JSON
// document for scripts (tools/kesh/README.md lists the fields).

#include <stdio.h>

#include <nlohmann/json.hpp>

#include "tools/kesh/run/Run.h"

namespace {

using TJson = nlohmann::ordered_json;

// Tests whether a value is present, not whether it is zero: an exit code of 0 stays 0, an absent
// one becomes null. A present but empty list becomes [].
template <typename Value>
TJson OrNull(const std::optional<Value>& value) {
  return value ? TJson(*value) : TJson(nullptr);
}

// A text of the run for one line of the text report: line breaks as " | ".
std::string OneLine(const std::string& text) {
  std::string line;
  for (size_t i = 0; i < text.size(); ++i) {
    // Drops a carriage return only where a line feed follows, so "a\r\nb" gives "a | b"; a lone
    // one is kept as it is.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    line += text[i] == '\n' ? std::string(" | ") : std::string(1, text[i]);
  }
  return line;
}

// The separator goes in once the text is non-empty, so an empty list gives an empty string and
// leading empty names leave no comma.
std::string Joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

}  // namespace

// Writes the sections in a fixed order and says so where one has nothing to list, so that a reader
// can tell "none" from a line left out.
void WriteRunText(const TRunReport& report, std::ostream& out) {
  out << (report.Boxes.empty() ? "Boxes: none\n" : "Boxes:\n");
  for (size_t i = 0; i < report.Boxes.size(); ++i) {
    const TRunBox& box = report.Boxes[i];
    out << "  " << i + 1 << ". \"" << OneLine(box.Caption) << "\": " << OneLine(box.Text) << "\n"
        << "     buttons " << Joined(box.Buttons) << "; answered "
        << (box.Answer ? *box.Answer : std::string("nothing"));
    if (box.CodePage) out << "; code page " << *box.CodePage;
    out << (box.IsError() ? "; an error box\n" : "\n");
    // The picture line depends on the run having asked for screenshots; a box without one then
    // still gets "none".
    if (report.Screenshots)
      out << "     picture " << (box.Screenshot ? *box.Screenshot : std::string("none")) << "\n";
  }
  if (report.SetupProgram) {
    const TSetupProgramReport& program = *report.SetupProgram;
    out << "Setup program: " << program.Path << "\n"
        << "  command line: " << program.CommandLine << "\n"
        << "  exit code: "
        << (program.ExitCode ? std::to_string(*program.ExitCode) : std::string("none (ended)"))
        << "\n";
  } else {
    out << "Setup program: none started\n";
  }
  out << (report.Survivors.empty() ? "Still running at the end: nothing\n"
                                    : "Still running at the end:\n");
  for (const TRunSurvivor& survivor : report.Survivors)
    out << "  " << survivor.Path << (survivor.Ended ? " (ended by kesh)" : " (could not be ended)")
        << "\n     command line: " << (survivor.CommandLine ? *survivor.CommandLine : "unknown") << "\n";
  if (report.RestartRequested)
    out << "Restart requested by " << report.RestartRequestedBy << " (refused by kesh)\n";
  // An absent list means TMP was not watched, an empty one that it was and nothing stayed there.
  if (!report.LeftBehind)
    out << "Left behind in TMP: not watched (TMP unset)\n";
  else
    out << (report.LeftBehind->empty() ? "Left behind in TMP: nothing\n" : "Left behind in TMP:\n");
  // value_or returns a list of its own, which the loop keeps alive; an absent one becomes empty,
  // and nothing is listed.
  for (const std::string& entry : report.LeftBehind.value_or(std::vector<std::string>()))
    out << "  " << entry << "\n";
  for (const std::string& note : report.Notes) out << "Note: " << note << "\n";
  out << "Exit code: ";
  // The first that applies is shown: an exit code hides the error, and an error hides how the run
  // ended. The JSON form gives all three.
  if (report.ExitCode)
    out << *report.ExitCode << "\n";
  else if (!report.Error.empty())
    out << "none: " << report.Error << "\n";
  else
    out << "none: ended by kesh (" << report.Ended << ")\n";
  char seconds[32];
  // Two decimals, 1.234 as "1.23", without changing the number format of the caller's stream; the
  // JSON form has the unrounded value.
  snprintf(seconds, sizeof seconds, "%.2f", report.Seconds);
  out << "Seconds: " << seconds << "\n";
}

void WriteRunJson(const TRunReport& report, std::ostream& out) {
  // Starts as an array rather than a default value, so that a run without boxes gives [] and not
  // null.
  TJson boxes = TJson::array();
  for (const TRunBox& box : report.Boxes) {
    boxes.push_back({{"caption", box.Caption}, {"text", box.Text}, {"buttons", box.Buttons},
                     {"answer", OrNull(box.Answer)}, {"error", box.IsError()},
                     {"code_page", OrNull(box.CodePage)}});
    // The key is there only if screenshots were asked for: missing means not asked, null means
    // none for this box.
    if (report.Screenshots) boxes.back()["screenshot"] = OrNull(box.Screenshot);
  }
  TJson survivors = TJson::array();
  for (const TRunSurvivor& survivor : report.Survivors)
    survivors.push_back({{"path", survivor.Path}, {"command_line", OrNull(survivor.CommandLine)},
                         {"ended", survivor.Ended}});
  // Stays null if no setup program started; one that started but has no exit code gives an object
  // whose exit_code is null.
  TJson program = nullptr;
  if (report.SetupProgram)
    program = {{"path", report.SetupProgram->Path},
               {"command_line", report.SetupProgram->CommandLine},
               {"exit_code", OrNull(report.SetupProgram->ExitCode)}};
  // For plain strings, where empty stands for absent; scripts then test for null as with the
  // optional fields.
  const auto textOrNull = [](const std::string& text) {
    return text.empty() ? TJson(nullptr) : TJson(text);
  };
  // The ordered JSON type keeps the keys in the order written here.
  const TJson document = {{"exit_code", OrNull(report.ExitCode)},
                         {"ended", textOrNull(report.Ended)},
                         {"error", textOrNull(report.Error)},
                         {"boxes", boxes},
                         {"setup_program", program},
                         {"survivors", survivors},
                         {"restart_requested", report.RestartRequested},
                         {"restart_requested_by", textOrNull(report.RestartRequestedBy)},
                         {"left_behind", OrNull(report.LeftBehind)},
                         {"code_page", OrNull(report.SystemCodePage)},
                         {"notes", report.Notes},
                         {"seconds", report.Seconds}};
  // Texts from boxes are the system's conversions; a byte that is no
  // UTF-8 is shown as U+FFFD rather than failing the report.
  out << document.dump(2, ' ', false, TJson::error_handler_t::replace) << "\n";
}
