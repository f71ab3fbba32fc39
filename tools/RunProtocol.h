// The protocol of kesh run and keshrun.exe, its Windows half: the job file
// kesh writes (one "KEY VALUE" line per setting) and the log keshrun writes
// back (one JSON object per line), with the name and type of every key,
// event and member, and the version both sides must speak. The end-to-end
// harness takes the names from here too (tests/formats.py reads this file).
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "tools/HexText.h"

// Raised with every change to what either side writes: keshrun refuses a
// job of another version, kesh a log of another, so that a kesh and a
// keshrun.exe from different builds say so instead of misreading.
constexpr uint32_t RunProtocolVersion = 1;

// --- The job file: each key with the form of its value ---------------------------

struct TFlagKey { const char* Name; };     // the key alone
struct TTextKey { const char* Name; };     // the rest of the line as it stands
struct THexKey { const char* Name; };      // bytes as hex pairs
struct TNumberKey { const char* Name; };   // a decimal number
struct TVariableKey { const char* Name; }; // NAME=HEX: a variable and its value's bytes
struct TVersionKey { const char* Name; };  // VERSION IMAGE-NAME-HEX

namespace JobKeys {
constexpr TNumberKey Protocol{"protocol"};     // RunProtocolVersion; the first line
constexpr TTextKey Log{"log"};                 // where the log goes (UTF-8), as the helper names it
constexpr TTextKey Cancel{"cancel"};           // a file (UTF-8) whose creation ends the run early
constexpr THexKey CommandLine{"cmdline"};      // ANSI bytes for CreateProcessA
constexpr THexKey CommandLineUtf8{"cmdline-utf8"};  // UTF-8 for CreateProcessW, as Explorer starts
constexpr THexKey Directory{"directory"};      // the program's current directory (UTF-8)
constexpr TVariableKey Variable{"env"};        // set with SetEnvironmentVariableA
constexpr TVariableKey VariableUtf8{"env-utf8"};  // UTF-8, set with SetEnvironmentVariableW after
constexpr THexKey Unset{"unset"};              // a UTF-8 name, removed after the variables
constexpr TVersionKey WindowsVersion{"windows-version"};  // Wine's name, the image's file name
// A UTF-8 path: where the version a run replaces is kept until it is back.
constexpr THexKey VersionJournal{"windows-version-journal"};
constexpr TFlagKey RefuseShutdown{"refuse-shutdown"};
constexpr TTextKey Answer{"answer"};           // a button name, for the next box
constexpr TTextKey Question{"question"};       // for any later box with more than one button
constexpr TTextKey Default{"default"};         // for every other box: a button, "only" or "none"
constexpr TFlagKey WatchProgram{"watch-program"};
constexpr TTextKey Pictures{"pictures"};       // the folder (UTF-8) for the boxes' pictures
constexpr TFlagKey CloseDesktop{"close-desktop"};
constexpr TNumberKey Timeout{"timeout"};       // milliseconds
}  // namespace JobKeys

// The default answers that are no button: the one button of a box that has
// one, and none, which leaves a box open.
constexpr char OnlyButtonAnswer[] = "only";
constexpr char NoAnswer[] = "none";

// One job line. The key's type picks the form, so that a value cannot be
// written in another form than the reader expects.
inline std::string JobLine(TFlagKey key) { return std::string(key.Name) + "\n"; }
inline std::string JobLine(TTextKey key, const std::string& text) {
  return std::string(key.Name) + " " + text + "\n";
}
inline std::string JobLine(THexKey key, const std::string& bytes) {
  return std::string(key.Name) + " " + HexOf(bytes) + "\n";
}
inline std::string JobLine(TNumberKey key, uint64_t number) {
  return std::string(key.Name) + " " + std::to_string(number) + "\n";
}
inline std::string JobLine(TVariableKey key, const std::string& name, const std::string& value) {
  return std::string(key.Name) + " " + name + "=" + HexOf(value) + "\n";
}
inline std::string JobLine(TVersionKey key, const std::string& version, const std::string& image) {
  return std::string(key.Name) + " " + version + " " + HexOf(image) + "\n";
}

// --- The log: each event with its members, each member with its type -------------

struct TLogEvent { const char* Name; };
struct THexMember { const char* Name; };     // bytes as hex pairs, never converted
struct TNumberMember { const char* Name; };  // an integer
struct TFlagMember { const char* Name; };    // true or false
struct TWordMember { const char* Name; };    // an ASCII word: a call, a button, a file name
struct TWordsMember { const char* Name; };   // a list of words

namespace LogEvents {
constexpr TLogEvent Protocol{"protocol"};    // version; the first line of every log
constexpr TLogEvent System{"system"};        // acp
constexpr TLogEvent WindowsVersion{"windows-version"};  // version
constexpr TLogEvent WindowsVersionRestored{"windows-version-restored"};  // a dead run's, undone
constexpr TLogEvent Start{"start"};          // pid: the program the job names
// The program's first child at its creation: pid, path, cmdline (UTF-8),
// cmdline_ansi (as the child's ANSI code page spells it).
constexpr TLogEvent Program{"program"};
constexpr TLogEvent ProgramExit{"program-exit"};  // code
// pid, caption, text, caption_utf8, text_utf8, buttons, answer, clicked;
// with pictures also picture, width and height, or picture_error.
constexpr TLogEvent Box{"box"};
constexpr TLogEvent Pending{"pending"};      // caption, text, visible: unanswered at a timeout
constexpr TLogEvent Restart{"restart"};      // pid, by_pid, by, ended
constexpr TLogEvent Survivor{"survivor"};    // pid, path, cmdline (null when unread), ended
constexpr TLogEvent Exit{"exit"};            // code, ms
constexpr TLogEvent Timeout{"timeout"};
constexpr TLogEvent Unanswerable{"unanswerable"};
constexpr TLogEvent Interrupted{"interrupted"};  // kesh created the cancel file
constexpr TLogEvent Ended{"ended"};          // left_running: the tree's end, the last line
constexpr TLogEvent Error{"error"};          // what (the failed call), code
}  // namespace LogEvents

namespace LogMembers {
constexpr TWordMember Event{"event"};        // every line's first member
constexpr TNumberMember Version{"version"};
constexpr TNumberMember CodePage{"acp"};
constexpr THexMember WindowsVersion{"version"};
constexpr TNumberMember Process{"pid"};
constexpr THexMember Path{"path"};           // UTF-8
constexpr THexMember CommandLine{"cmdline"}; // UTF-8
constexpr THexMember AnsiCommandLine{"cmdline_ansi"};
constexpr TNumberMember Code{"code"};
constexpr TNumberMember Milliseconds{"ms"};
constexpr THexMember Caption{"caption"};     // ANSI bytes
constexpr THexMember Text{"text"};
constexpr THexMember CaptionUtf8{"caption_utf8"};  // what the user sees
constexpr THexMember TextUtf8{"text_utf8"};
constexpr TWordsMember Buttons{"buttons"};
constexpr TWordMember Answer{"answer"};      // the button it was to get
constexpr TFlagMember Clicked{"clicked"};
constexpr TWordMember Picture{"picture"};    // a file name in the pictures folder
constexpr TNumberMember Width{"width"};
constexpr TNumberMember Height{"height"};
constexpr TNumberMember PictureError{"picture_error"};  // the Windows error
constexpr TFlagMember Visible{"visible"};
constexpr TNumberMember ByProcess{"by_pid"};
constexpr THexMember By{"by"};               // the image path of the process that asked (UTF-8)
constexpr TFlagMember EndedByRun{"ended"};
constexpr TNumberMember LeftRunning{"left_running"};
constexpr TWordMember Call{"what"};
}  // namespace LogMembers

// One line of the log, built member by member; the member's type picks the
// form. Words are escaped for JSON, though the helper's own are plain ASCII.
class TLogLine {
public:
  explicit TLogLine(TLogEvent event) { Add(LogMembers::Event, event.Name); }

  TLogLine& Add(THexMember member, const std::string& bytes) {
    return Raw(member.Name, "\"" + HexOf(bytes) + "\"");
  }
  TLogLine& AddNull(THexMember member) { return Raw(member.Name, "null"); }
  TLogLine& Add(TNumberMember member, long long number) {
    return Raw(member.Name, std::to_string(number));
  }
  TLogLine& Add(TFlagMember member, bool flag) { return Raw(member.Name, flag ? "true" : "false"); }
  TLogLine& Add(TWordMember member, const std::string& word) {
    return Raw(member.Name, Quoted(word));
  }
  TLogLine& Add(TWordsMember member, const std::vector<std::string>& words) {
    std::string list;
    for (const std::string& word : words) list += (list.empty() ? "" : ",") + Quoted(word);
    return Raw(member.Name, "[" + list + "]");
  }
  std::string Text() const { return Json_ + "}"; }

private:
  TLogLine& Raw(const char* name, const std::string& value) {
    Json_ += (Json_.empty() ? "{\"" : ",\"") + std::string(name) + "\":" + value;
    return *this;
  }
  static std::string Quoted(const std::string& word) {
    std::string quoted = "\"";
    for (const unsigned char c : word) {
      if (c == '"' || c == '\\')
        quoted += {'\\', char(c)};
      else if (c < 0x20)
        quoted += "\\u00" + HexOf(std::string(1, char(c)));
      else
        quoted += char(c);
    }
    return quoted + "\"";
  }

  std::string Json_;
};
