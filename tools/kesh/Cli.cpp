// The kesh command line: the command table, the parsing of a command's
// options (their value as the next argument or after "="; "--" ends the
// options), the help frame and the mapping of failures to exit codes.
// Each command's driver, options and help live in its own folder.

#include "tools/kesh/Cli.h"

#include <ctype.h>

#include "support/Base.h"
#include "tools/kesh/Installation.h"
#include "tools/kesh/Options.h"
#include "tools/kesh/extract/ExtractCommand.h"
#include "tools/kesh/inspect/InspectCommand.h"
#include "tools/kesh/pack/PackCommand.h"
#include "tools/kesh/review/ReviewCommand.h"
#include "tools/kesh/run/RunCommand.h"

#ifndef KESH_VERSION
#error "the build defines KESH_VERSION, the project's version"
#endif

namespace {

// Turns an argument list into the run of one command, and its outcome into an exit code. RunKesh
// wraps Dispatch in the catch clauses. Dispatch answers a leading --help or --version itself;
// otherwise it finds the command in the table, lets ParseArguments fill a TArguments from that
// command's options, and calls its Run. The table behind Commands() is shared by lookup, help and
// usage text, and its own help entry points to Help, which reads the table again, hence this
// declaration ahead of them. Errors travel as exceptions, and the command name in an EUsageError
// selects the usage text.
const std::vector<TCommand>& Commands();

const TCommand* FindCommand(const std::string& name) {
  for (const TCommand& command : Commands())
    if (name == command.Name) return &command;
  return nullptr;
}

// A nonzero letter matches on Short and ignores the name; a zero letter matches on the name. The
// result points into the command's own Options, so it is valid as long as the command is.
const TOptionDefinition* FindOption(const TCommand& command, const std::string& name, char letter) {
  for (const TOptionDefinition& option : command.Options)
    if (letter ? option.Short == letter : name == option.Name) return &option;
  return nullptr;
}

void Accept(TArguments& result, const TCommand& command, const TOptionDefinition& option,
            const std::string& value) {
  // A flag goes into a set, so giving it twice changes nothing. A repeatable option keeps its
  // values in the order given.
  if (!option.TakesValue) {
    result.Flags.insert(option.Name);
  } else if (option.Repeatable) {
    // The first use of the option creates its list.
    result.Lists[option.Name].push_back(value);
  } else if (!result.Values.emplace(option.Name, value).second) {
    // emplace leaves an existing entry alone and reports false, so a second value for a
    // single-valued option is an error instead of silently replacing the first.
    throw EUsageError(std::string("--") + option.Name + " is given twice", command.Name);
  }
}

TArguments ParseArguments(const TCommand& command, const std::vector<std::string>& args,
                          const std::optional<TTypedTail>& typedTail) {
  TArguments result;
  bool optionsEnded = false;
  // args[0] is the command's name, so parsing starts at 1; typedTail->Index counts in the same
  // list.
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" is shorter than two characters and therefore an operand. Operands and options may
    // be mixed until "--" appears.
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      result.Operands.push_back(arg);
    } else if (arg == "--") {
      optionsEnded = true;
      // The typed text belongs to one particular "--", so the index must match. The operand count
      // is kept because those after this point also arrive split in Operands, and a command can
      // tell the two groups apart by it.
      if (typedTail && typedTail->Index == i) {
        result.TypedTail = typedTail->Text;
        result.OperandsBeforeTail = result.Operands.size();
      }
    } else if (arg == "--help" || arg == "-h") {
      result.Help = true;
      // Help wins over whatever follows, which is not parsed, but a fault in an earlier argument
      // has already been thrown. A "--help" right after an option that needs a value is taken as
      // that value.
      return result;
    } else {
      const bool isLong = arg[1] == '-';
      const size_t equals = arg.find('=');
      // Without "=", equals is npos and the length is still huge after subtracting 2, so substr
      // takes the rest. For "--out=a=b" equals is 5, the name is "out" and the value below is
      // "a=b".
      const std::string name = isLong ? arg.substr(2, equals - 2) : std::string();
      // Short options stand alone: "-xy" is neither a bundle nor a letter with its value attached,
      // and ends as unknown.
      const TOptionDefinition* option = isLong            ? FindOption(command, name, 0)
                                        : arg.size() == 2 ? FindOption(command, "", arg[1])
                                                          : nullptr;
      if (!option)
        throw EUsageError("unknown argument to " + std::string(command.Name) + ": " + arg,
                          command.Name);
      const std::string shown = std::string("--") + option->Name;
      std::string value;
      // "--name=" gives an empty value, which counts as given; the next argument is then left
      // alone.
      if (isLong && equals != std::string::npos) {
        if (!option->TakesValue) throw EUsageError(shown + " takes no value", command.Name);
        value = arg.substr(equals + 1);
      } else if (option->TakesValue) {
        if (i + 1 >= args.size()) throw EUsageError(shown + " needs a value", command.Name);
        // The next argument is consumed even if it starts with "-"; advancing i keeps the loop
        // from reading it again.
        value = args[++i];
      }
      Accept(result, command, *option, value);
    }
  }
  return result;
}

void WriteCommandHelp(const TCommand& command, std::ostream& out) {
  std::string sentence = command.Summary;
  // The summary is stored in lower case for the command list, so its first letter is raised here
  // to open a sentence.
  sentence[0] = char(toupper(sentence[0]));
  out << "usage: " << command.Synopsis << "\n" << sentence << ".\n\n" << command.Details();
}

void WriteGeneralHelp(std::ostream& out) {
  out << "usage: kesh COMMAND [OPTION]... [ARGUMENT]...\n"
         "Builds, checks, unpacks and tries Kesh Setup installer files.\n\n"
         "Commands:\n";
  for (const TCommand& command : Commands()) {
    std::string name = command.Name;
    // resize pads the name to a ten-character column and would cut a longer one: "help" gets six
    // spaces.
    name.resize(10, ' ');
    out << "  " << name << command.Summary << "\n";
  }
  out << "\nOptions:\n"
         "  -h, --help     show this help and exit\n"
         "  -V, --version  show the version and exit\n\n"
         "'kesh help COMMAND' or 'kesh COMMAND --help' shows a command's options;\n"
      << ReferenceName() << " describes the installer description and the\n"
         "messages files.\n"
         "Exit status: 0 success, 1 a faulty installer or a failed operation,\n"
         "2 a usage error.\n";
}

// A name that is not in the table, such as the one in an error raised before a command was found,
// gets the synopsis of each command instead.
void WriteUsage(const std::string& commandName, std::ostream& err) {
  if (const TCommand* command = FindCommand(commandName)) {
    err << "usage: " << command->Synopsis << "\n"
        << "Try 'kesh " << command->Name << " --help' for more information.\n";
    return;
  }
  const char* lead = "usage: ";
  for (const TCommand& command : Commands()) {
    err << lead << command.Synopsis << "\n";
    // Seven blanks, as wide as "usage: ", line up the later synopses under the first.
    lead = "       ";
  }
  err << "Try 'kesh --help' for more information.\n";
}

int Help(const TArguments& arguments, std::ostream& out) {
  if (arguments.Operands.size() > 1) throw EUsageError("help takes one command", "help");
  if (arguments.Operands.empty()) {
    WriteGeneralHelp(out);
    return 0;
  }
  const TCommand* command = FindCommand(arguments.Operands[0]);
  if (!command) throw EUsageError("unknown command " + arguments.Operands[0]);
  WriteCommandHelp(*command, out);
  return 0;
}

std::string NoDetails() {
  return "";
}

// The static table is built on the first call and lives until the program ends, so pointers from
// FindCommand stay valid. Its order is the order of the help and usage lists.
const std::vector<TCommand>& Commands() {
  static const std::vector<TCommand> commands = {
      PackCommand(),
      InspectCommand(),
      ExtractCommand(),
      RunCommand(),
      ReviewCommand(),
      {"help", "show the help of a command", "kesh help [COMMAND]", NoDetails, {}, Help},
  };
  return commands;
}

int Dispatch(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
             const std::optional<TTypedTail>& typedTail) {
  if (args.empty()) throw EUsageError("no command given");
  const std::string& first = args[0];
  // Empty arguments have no operands, which makes Help print the general text.
  if (first == "--help" || first == "-h") return Help(TArguments(), out);
  if (first == "--version" || first == "-V") {
    out << "kesh " KESH_VERSION "\n";
    return 0;
  }
  const TCommand* command = FindCommand(first);
  if (!command) {
    if (first.size() > 1 && first[0] == '-')
      throw EUsageError("unknown option " + first + " (a command comes first)");
    throw EUsageError("unknown command " + first);
  }
  TArguments arguments = ParseArguments(*command, args, typedTail);
  // Set after parsing, because ParseArguments returns a fresh object; Run reaches the error stream
  // through it.
  arguments.Err = &err;
  if (arguments.Help) {
    WriteCommandHelp(*command, out);
    return 0;
  }
  return command->Run(arguments, out);
}

}  // namespace

int RunKesh(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
            const std::optional<TTypedTail>& typedTail) {
  try {
    return Dispatch(args, out, err, typedTail);
  } catch (const EUsageError& error) {
    err << "kesh: " << error.what() << "\n";
    WriteUsage(error.Command, err);
    return 2;
  } catch (const std::bad_alloc&) {
    err << "kesh: out of memory\n";
  } catch (const std::exception& error) {
    err << "kesh: " << error.what() << "\n";
  } catch (const Exception& error) {
    err << "kesh: " << std::string(error.Message().Data(), error.Message().Length()) << "\n";
  }
  return 1;
}
