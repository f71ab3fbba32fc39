// The kesh command line: pack, inspect, extract, run and help, their options,
// --help and --version. Owns nothing; every failure becomes one
// "kesh: ..." line on `err` and an exit code: 1 for a faulty installer or
// a failed operation, 2 for a usage error.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

// Where the system hands kesh its command line unsplit (kesh.exe): the text
// after the argument "--" args[Index] exactly as typed, in UTF-8.
struct TTypedTail {
  size_t Index = 0;
  std::string Text;
};

// Runs one command (arguments without the program's name); the report goes
// to `out`, errors to `err`. Returns the exit code.
int RunKesh(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
            const std::optional<TTypedTail>& typedTail = std::nullopt);
