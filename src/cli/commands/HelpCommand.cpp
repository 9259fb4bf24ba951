// quorvelctl help [COMMAND]: the general help, or one command's own.
#include "cli/CliOutput.h"
#include "cli/Command.h"

namespace quorvel::cli {
namespace {

// No operand is a valid call and ends with kOk. An unknown name is a usage error that repeats what
// was typed, so "help flahs" shows the slip; the pointer is used only after that check.
int Run(CommandCall& call) {
  if (call.operand.empty()) {
    call.out << GeneralHelp();
    return exit_code::kOk;
  }
  const Command* command = FindCommand(call.operand);
  if (command == nullptr) return call.Usage("unknown command " + call.operand + " (see --help)");
  call.out << CommandHelp(*command);
  return exit_code::kOk;
}

}  // namespace

extern const Command kHelpCommand = {
    .name = "help",
    .summary =
        "the general help, or with a COMMAND that command's own: its options with their "
        "defaults, an example and its exit codes (as COMMAND --help)",
    .operand = "COMMAND",
    .example = "quorvelctl help flash",
    .run = Run,
};

}  // namespace quorvel::cli
