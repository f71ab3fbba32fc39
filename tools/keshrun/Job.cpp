// The job file's reader, over the keys and forms of tools/RunProtocol.h.

#include "tools/keshrun/Job.h"

#include <stdio.h>

#include <algorithm>

#include "tools/HexText.h"

namespace {

namespace K = JobKeys;

template <typename Key>
bool Is(const std::string& key, Key known) {
  return key == known.Name;
}

// A decimal number; one beyond 32 bits is read as the largest (a time
// limit longer than the helper can wait).
bool ReadNumber(const std::string& value, uint32_t& number) {
  // Without this check an empty value would skip the loop and pass as 0.
  if (value.empty()) return false;
  uint64_t read = 0;
  for (const char digit : value) {
    if (digit < '0' || digit > '9') return false;
    // Clamping at each digit keeps the 64-bit product from overflowing, however long the value:
    // 4294967300 passes 429496730, then becomes 4294967295 and stays there. Later characters are
    // still checked.
    read = std::min<uint64_t>(read * 10 + uint64_t(digit - '0'), 0xFFFFFFFFu);
  }
  number = uint32_t(read);
  return true;
}

// The form is NAME=HEX: only the part after the first equals sign is hex, so A=4142 adds the name
// A with the bytes AB. Nothing is added unless the hex decodes.
bool ReadVariable(const std::string& value, std::vector<std::pair<std::string, std::string>>& to) {
  const size_t equals = value.find('=');
  std::string bytes;
  if (equals == std::string::npos || !BytesOfHex(value.substr(equals + 1), bytes)) return false;
  to.emplace_back(value.substr(0, equals), bytes);
  return true;
}

// False makes ReadJob refuse the whole job. The order of lines counts: until the protocol line has
// set a matching version, every key but that one and the log's is skipped without an error.
bool ReadLine(const std::string& key, const std::string& value, TJob& job) {
  if (Is(key, K::Protocol)) return ReadNumber(value, job.Protocol);
  if (Is(key, K::Log)) {
    job.LogPath = value;
    return true;
  }
  // The rest of another version's job may mean anything.
  if (job.Protocol != RunProtocolVersion) return true;
  if (Is(key, K::Cancel)) {
    job.CancelPath = value;
    return !value.empty();
  }
  // Both keys fill the same field, and the flag is set anew each time, so the last such line
  // decides both the bytes and how they are read.
  if (Is(key, K::CommandLine) || Is(key, K::CommandLineUtf8)) {
    job.WideCommandLine = Is(key, K::CommandLineUtf8);
    return BytesOfHex(value, job.CommandLine);
  }
  if (Is(key, K::Directory)) return BytesOfHex(value, job.Directory) && !job.Directory.empty();
  if (Is(key, K::Variable)) return ReadVariable(value, job.Environment);
  if (Is(key, K::VariableUtf8)) return ReadVariable(value, job.WideEnvironment);
  if (Is(key, K::Unset)) {
    std::string name;
    if (!BytesOfHex(value, name) || name.empty()) return false;
    job.Unset.push_back(name);
    return true;
  }
  if (Is(key, K::WindowsVersion)) {
    const size_t space = value.find(' ');
    // The version name and the hex of the image name must both be there. The name is stored only
    // after the image has decoded, so a refused line never sets it.
    if (space == 0 || space == std::string::npos ||
        !BytesOfHex(value.substr(space + 1), job.WindowsVersionImage) ||
        job.WindowsVersionImage.empty())
      return false;
    job.WindowsVersion = value.substr(0, space);
    return true;
  }
  if (Is(key, K::VersionJournal))
    return BytesOfHex(value, job.VersionJournal) && !job.VersionJournal.empty();
  if (Is(key, K::Answer)) {
    job.Answers.push_back(value);
    return true;
  }
  if (Is(key, K::Question)) {
    job.QuestionAnswer = value;
    return true;
  }
  if (Is(key, K::Default)) {
    job.DefaultAnswer = value;
    return true;
  }
  if (Is(key, K::Pictures)) {
    job.PicturesFolder = value;
    return !value.empty();
  }
  if (Is(key, K::Timeout)) return ReadNumber(value, job.TimeoutMilliseconds);
  // What is left are switches: the key alone turns one on and its value is ignored. An unknown key
  // leaves the pointer null and so fails the line.
  bool* const flag = Is(key, K::RefuseShutdown) ? &job.RefuseShutdown
                     : Is(key, K::WatchProgram) ? &job.WatchProgram
                     : Is(key, K::CloseDesktop) ? &job.CloseDesktop
                                                : nullptr;
  if (flag) *flag = true;
  return flag != nullptr;
}

}  // namespace

bool ReadJob(FILE* file, TJob& job) {
  // Read whole: a variable of 32,767 characters is a line of up to 196,602
  // hex digits.
  std::string content;
  char buffer[65536];
  for (size_t got; (got = fread(buffer, 1, sizeof buffer, file)) > 0;) content.append(buffer, got);
  if (ferror(file)) return false;
  bool ok = true;
  // The first line that fails ends the loop. A last line without a newline still counts: its end
  // becomes the content's size, and the next start lies beyond it.
  for (size_t start = 0, end; ok && start < content.size(); start = end + 1) {
    end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    std::string text = content.substr(start, end - start);
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (text.empty()) continue;
    const size_t space = text.find(' ');
    // Only the first space splits, so a path with spaces stays whole. Without a space the whole
    // line is the key.
    ok = ReadLine(text.substr(0, space),
                  space == std::string::npos ? std::string() : text.substr(space + 1), job);
  }
  // A job of another version passes without a command line, so that wmain can still open its log
  // and report the mismatch.
  return ok && (job.Protocol != RunProtocolVersion || !job.CommandLine.empty());
}
