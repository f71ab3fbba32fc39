// What every kesh command is made of: its options, the arguments parsed
// from them, its help and its driver; and EUsageError, which a driver
// raises for a call it does not accept. Owns nothing.
#pragma once

#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// Raised for a call that the command does not accept; `Command` names the
// usage to show (empty: kesh's own).
class EUsageError : public std::runtime_error {
 public:
  EUsageError(const std::string& reason, std::string command = "")
      : std::runtime_error(reason), Command(std::move(command)) {}
  std::string Command;
};

struct TOptionDefinition {
  const char* Name;  // without the leading "--"
  char Short;        // 0: none
  bool TakesValue;
  bool Repeatable = false;  // each value is kept, in order, in TArguments::Lists
};

// -q, --quiet: every command but help has it, each saying what it leaves out.
constexpr TOptionDefinition QuietOption{"quiet", 'q', false};

struct TArguments {
  std::map<std::string, std::string> Values;              // valued options (without --) -> value
  std::map<std::string, std::vector<std::string>> Lists;  // repeatable options -> values
  std::set<std::string> Flags;
  std::vector<std::string> Operands;
  // The text after "--" as typed, where the system gives it (kesh.exe), and
  // how many operands came before that "--".
  std::optional<std::string> TypedTail;
  size_t OperandsBeforeTail = 0;
  bool Help = false;            // --help was given: nothing else counts
  std::ostream* Err = nullptr;  // for warnings: RunKesh's `err`

  bool Has(const char* flag) const { return Flags.count(flag) != 0; }
};

struct TCommand {
  const char* Name;
  const char* Summary;       // a phrase: "kesh --help" lists it, the command's help starts with it
  const char* Synopsis;      // follows "usage: "
  std::string (*Details)();  // the help after the synopsis
  std::vector<TOptionDefinition> Options;
  // Raises EUsageError for a call it refuses; any other exception is a
  // failed operation, which kesh reports as its text.
  int (*Run)(const TArguments& arguments, std::ostream& out);
};
