// quorvelctl's commands as rows: what a command is called, what it takes and says of itself, and
// the function that runs it. The command line is parsed, the help and the manual page are written
// from these rows; a command is its own file under commands/, named in CommandTable.cpp.
#pragma once

#include <any>
#include <iosfwd>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/CliSession.h"

namespace quorvel::cli {

struct CommandOption {
  std::string_view name = {};   // "--csv"
  std::string_view value = {};  // what follows it ("FILE"); empty for a flag
  std::string_view help = {};   // what it does, with its default
  bool required = false;        // the command refuses to run without it
  // The end of "--csv needs ..." when the value is missing or empty; "a FILE" when not given.
  std::string_view needs = {};
};

// An exit code that a command ends with, besides 0 and 64 (which every command can end with)
// and 69 (which every command that needs a device can end with).
struct CommandExit {
  int code;
  std::string_view when;
};

struct CommandCall;

struct Command {
  std::string_view name = {};
  std::string_view summary = {};  // a sentence or two, for the general help and its own
  std::string_view operand = {};  // the one argument without a dash ("FILE.hex"); empty for none
  bool operandRequired = false;
  std::vector<CommandOption> options = {};
  std::string_view example = {};  // a whole command line
  std::vector<CommandExit> exits = {};
  // The dispatcher chooses the device (--port, --serial, --simulate) before 'run' is called.
  bool needsDevice = false;
  bool json = false;  // takes --json
  // A job on a device: it goes on the production record, however it ends.
  bool recorded = false;
  // Optional: checks that can be made before any device is looked for (a file to program, say);
  // returns an exit code, and may leave what it made in CommandCall::prepared.
  int (*check)(CommandCall&) = nullptr;
  int (*run)(CommandCall&) = nullptr;
};

// What the options every command takes (before or after it) set.
struct GlobalSettings {
  DeviceOptions device;
  bool json = false;
  bool verbose = false;
  bool quiet = false;
  bool version = false;
};

struct GlobalOption {
  std::string_view name = {};   // "--port"
  std::string_view alias = {};  // "-v"; empty for none
  std::string_view value = {};  // what follows it ("PATH"); empty for a flag
  std::string_view help = {};
  // The end of "--port needs ..." when the value is missing; "a PATH" when not given.
  std::string_view needs = {};
  bool nonEmpty = false;  // an empty value is refused as a missing one
  void (*set)(GlobalSettings&, std::string value) = nullptr;
};

// In the order the help lists them; -h and --help are read by the command line itself.
std::span<const GlobalOption> GlobalOptions();

// Every command, in the order the help lists them.
std::span<const Command* const> Commands();
const Command* FindCommand(std::string_view name);

// One command line as its command's row parsed it.
struct CommandCall {
  CommandCall(const Command& c, DeviceOptions& d, std::istream& i, std::ostream& o,
              std::ostream& dataStream, std::ostream& e)
      : command(c), device(d), in(i), out(o), data(dataStream), err(e) {}

  const Command& command;
  DeviceOptions& device;
  std::istream& in;
  std::ostream& out;   // a sink under -q
  std::ostream& data;  // standard output itself, for what a - asks for even under -q
  std::ostream& err;
  bool json = false;
  bool quiet = false;
  std::string operand;                                          // "" when none was given
  std::vector<std::pair<std::string_view, std::string>> given;  // options, in their order
  std::any prepared;                                            // what 'check' made for 'run'

  bool Has(std::string_view option) const;
  // The option's value, the last one when given twice; "" when not given.
  std::string Value(std::string_view option) const;
  int Usage(const std::string& message) const;
  // Where a command says what it did: 'out', or the error stream while its data has standard
  // output to itself (and -q does not silence it).
  std::ostream& Said(bool dataOnStandardOutput) const {
    return dataOnStandardOutput && !quiet ? err : out;
  }
  // Writing 'output' would destroy the input it is made from (the same file, by any name or
  // link): true with the refusal said and its exit code in 'code'.
  bool OutputIsInput(const std::string& input, const std::string& output, int& code) const;
  // Standard input is the process's own and a terminal: a person can be asked.
  bool InteractiveInput() const;
  // A session with the chosen device, connected; null with the exit code in 'code' (the error
  // already on the error stream).
  std::unique_ptr<CliSession> Connect(int& code) const;
};

// Reads 'args' (what follows the command's name, the global options taken out) into 'call'
// by the command's row. Returns an exit code: 0, or 64 with the error on the error stream.
int ParseCommandArguments(const std::vector<std::string>& args, CommandCall& call);

// The first usage line, made from the row: "export FILE.mts --csv FILE [--json]".
std::string Synopsis(const Command& command);
std::string GeneralHelp();
std::string CommandHelp(const Command& command);
// The manual page: 'page' with its line "@COMMANDS@" replaced by a section per command and
// "@OPTIONS@" by the options every command takes.
std::string ManPage(std::string_view page);

// "-" stands for standard output (or input) wherever a file is named.
inline bool IsStandardStream(std::string_view path) {
  return path == "-";
}

}  // namespace quorvel::cli
