// The list of quorvelctl's commands. A new command is a file under commands/ that defines its
// row, and its name here: declared, and placed in the list.
#include <algorithm>
#include <span>
#include <string_view>

#include "cli/Command.h"

namespace quorvel::cli {

extern const Command kListCommand, kInfoCommand, kMonitorCommand, kPathsCommand,
    kSetServicePasswordCommand, kHexInfoCommand, kFlashCommand, kUploadCommand, kEraseCommand,
    kReportCommand, kExportCommand, kHistoryCommand, kUdevRuleCommand, kHelpCommand;

namespace {

// In the order the help lists them.
const Command* const kCommands[] = {
    &kListCommand,
    &kInfoCommand,
    &kMonitorCommand,
    &kPathsCommand,
    &kSetServicePasswordCommand,
    &kHexInfoCommand,
    &kFlashCommand,
    &kUploadCommand,
    &kEraseCommand,
    &kReportCommand,
    &kExportCommand,
    &kHistoryCommand,
    &kUdevRuleCommand,
    &kHelpCommand,
};

}  // namespace

std::span<const Command* const> Commands() {
  return kCommands;
}

const Command* FindCommand(std::string_view name) {
  const auto* found = std::find_if(std::begin(kCommands), std::end(kCommands),
                                   [&](const Command* c) { return c->name == name; });
  return found == std::end(kCommands) ? nullptr : *found;
}

}  // namespace quorvel::cli
