// The guard of a command's output against the files it reads: an output
// that is one of them, by its path in any spelling or as the same file by
// another name, is refused before that file is read. Raises EFileRefused.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>

#include "tools/kesh/files/FileSystem.h"

// An output that is one of the command's inputs; the text is finished.
class EFileRefused : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

class TOutputGuard {
public:
  // `named` is the output as the command line gives it ("--out FILE"),
  // `written` what the command would write there ("the installer"). The
  // output's identity is taken now, while nothing of it is written.
  TOutputGuard(const std::string& out, std::string named, std::string written);

  // Raises EFileRefused when `input`, which the command reads as `role`,
  // is the output.
  void Check(const std::string& input, const std::string& role) const;

private:
  std::string Out;
  std::string Named;
  std::string Written;
  std::optional<TFileIdentity> Identity;  // none while no file is there
};
