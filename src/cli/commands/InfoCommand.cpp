// quorvelctl info: who the device is, and its front end.
#include "cli/CliOutput.h"
#include "cli/Command.h"

namespace quorvel::cli {
namespace {

int Run(CommandCall& call) {
  int code = 0;
  const std::unique_ptr<CliSession> session = call.Connect(code);
  if (!session) return code;
  return RunInfo(*session, call.json, call.out, call.err);
}

}  // namespace

extern const Command kInfoCommand = {
    .name = "info",
    .summary = "identification of the device and its front end",
    .example = "quorvelctl --serial QV-0042 info",
    .needsDevice = true,
    .json = true,
    .run = Run,
};

}  // namespace quorvel::cli
