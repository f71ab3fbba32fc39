// EPackFailure: kesh pack refuses its inputs or cannot make the installer.
// The text is finished: the file (with line and column where there is
// one) and what to do. Kept apart from the file seam's EFileFailure and
// the usage errors.
#pragma once

#include <stdexcept>

class EPackFailure : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};
