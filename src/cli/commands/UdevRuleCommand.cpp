// quorvelctl udev-rule: a rule that lets the user at the seat open our devices by VID:PID.
#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "cli/CliOutput.h"
#include "cli/Command.h"
#include "link/UsbVidPid.h"

namespace quorvel::cli {
namespace {

// Builds the whole rule text in a string and prints it only after both ids have passed, so a bad
// second id leaves no half-written rule on call.out.
int Run(CommandCall& call) {
  ApplyUsbIdSettings(call.device, call.err);
  std::string rules;
  for (const auto& [id, what] : {std::pair{call.device.usbApplicationId, "application mode"},
                                 std::pair{call.device.usbBootloaderId, "bootloader mode"}}) {
    // An unset id is skipped, so one configured id gives one rule; with both empty, rules stays
    // empty and the check after the loop answers with a usage error.
    if (id.empty()) continue;
    const std::optional<UsbVidPid> vidPid = ParseVidPid(id);
    if (!vidPid)
      return call.Usage(std::string(what) + ": '" + id + "' is not of the form VVVV:PPPP");
    char line[200];
    // %04x pads and writes lower case, as sysfs shows these attributes and udev compares text:
    // 0x483 must come out as 0483.
    std::snprintf(line, sizeof line,
                  "# %s\nSUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", "
                  "ATTR{idVendor}==\"%04x\", ATTR{idProduct}==\"%04x\", TAG+=\"uaccess\"\n",
                  what, vidPid->vendor, vidPid->product);
    rules += line;
  }
  if (rules.empty())
    return call.Usage(
        "no VID:PID to write a rule for: set UsbApplicationId / UsbBootloaderId or give --usb-id "
        "/ --usb-bootloader-id");
  // The header lines start with #, so the output can be piped into a rules file unchanged.
  call.out << "# Lets the user at the seat open these devices (install as\n"
              "# /etc/udev/rules.d/61-quorvel-ids.rules, then: udevadm control --reload).\n"
           << rules;
  return exit_code::kOk;
}

}  // namespace

extern const Command kUdevRuleCommand = {
    .name = "udev-rule",
    .summary =
        "prints a udev rule that lets the user at the seat open devices by the "
        "UsbApplicationId / UsbBootloaderId VID:PIDs (or --usb-id / --usb-bootloader-id); "
        "devices that name our interface GUID need no such rule",
    .example = "quorvelctl udev-rule | sudo tee /etc/udev/rules.d/61-quorvel-ids.rules",
    .run = Run,
};

}  // namespace quorvel::cli
