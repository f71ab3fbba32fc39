// The job file's reader.

#include "tools/keshrun/Job.h"

#include <stdio.h>
#include <stdlib.h>

#include "tools/HexText.h"

namespace {

bool ReadLine(const std::string& key, const std::string& value, TJob& job) {
  if (key == "log") {
    job.LogPath = value;
  } else if (key == "cancel") {
    job.CancelPath = value;
    return !value.empty();
  } else if (key == "cmdline" || key == "cmdline-utf8") {
    job.WideCommandLine = key == "cmdline-utf8";
    return BytesOfHex(value, job.CommandLine);
  } else if (key == "directory") {
    return BytesOfHex(value, job.Directory) && !job.Directory.empty();
  } else if (key == "env" || key == "env-utf8") {
    auto& variables = key == "env" ? job.Environment : job.WideEnvironment;
    const size_t equals = value.find('=');
    std::string bytes;
    if (equals == std::string::npos || !BytesOfHex(value.substr(equals + 1), bytes)) return false;
    variables.emplace_back(value.substr(0, equals), bytes);
  } else if (key == "unset") {
    std::string name;
    if (!BytesOfHex(value, name) || name.empty()) return false;
    job.Unset.push_back(name);
  } else if (key == "windows-version") {
    const size_t space = value.find(' ');
    if (space == 0 || space == std::string::npos ||
        !BytesOfHex(value.substr(space + 1), job.WindowsVersionImage) ||
        job.WindowsVersionImage.empty())
      return false;
    job.WindowsVersion = value.substr(0, space);
  } else if (key == "windows-version-journal") {
    return BytesOfHex(value, job.VersionJournal) && !job.VersionJournal.empty();
  } else if (key == "refuse-shutdown") {
    job.RefuseShutdown = true;
  } else if (key == "answer") {
    job.Answers.push_back(value);
  } else if (key == "question") {
    job.QuestionAnswer = value;
  } else if (key == "default") {
    job.DefaultAnswer = value;
  } else if (key == "watch-program") {
    job.WatchProgram = true;
  } else if (key == "pictures") {
    job.PicturesFolder = value;
    return !value.empty();
  } else if (key == "close-desktop") {
    job.CloseDesktop = true;
  } else if (key == "timeout") {
    job.TimeoutMilliseconds = DWORD(strtoul(value.c_str(), nullptr, 10));
  } else {
    return false;
  }
  return true;
}

}  // namespace

bool ReadJob(const std::wstring& path, TJob& job) {
  FILE* file = _wfopen(path.c_str(), L"rb");
  if (!file) return false;
  // Read whole: a variable of 32,767 characters is a line of up to 196,602
  // hex digits.
  std::string content;
  char buffer[65536];
  for (size_t got; (got = fread(buffer, 1, sizeof buffer, file)) > 0;) content.append(buffer, got);
  fclose(file);
  bool ok = true;
  for (size_t start = 0, end; ok && start < content.size(); start = end + 1) {
    end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    std::string text = content.substr(start, end - start);
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (text.empty()) continue;
    const size_t space = text.find(' ');
    ok = ReadLine(text.substr(0, space),
                  space == std::string::npos ? std::string() : text.substr(space + 1), job);
  }
  return ok && !job.CommandLine.empty();
}
