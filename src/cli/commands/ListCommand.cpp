// quorvelctl list: every connected device of ours.
#include "cli/CliOutput.h"
#include "cli/Command.h"

namespace quorvel::cli {
namespace {

int Run(CommandCall& call) {
  // Has to come before RunList, which checks and uses the ids as it finds them. A simulated device
  // needs none, so the settings are not read for it and a damaged one causes no message.
  if (call.device.simulate.empty()) ApplyUsbIdSettings(call.device, call.err);
  return RunList(call.device, call.json, call.out, call.err);
}

}  // namespace

extern const Command kListCommand = {
    .name = "list",
    .summary =
        "every connected device of ours: USB port path, VID:PID, mode (application or "
        "bootloader), serial number string, and in application mode its family and "
        "firmware version",
    .example = "quorvelctl list --json",
    .exits = {{exit_code::kNoDevice, "the USB devices could not be listed"}},
    .json = true,
    .run = Run,
};

}  // namespace quorvel::cli
