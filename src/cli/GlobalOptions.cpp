// The options every quorvelctl command takes, before or after the command: read by Ctl.cpp,
// shown by the help and the manual page.
#include <span>
#include <string>
#include <utility>

#include "cli/Command.h"
#include "cli/HistoryCli.h"

namespace quorvel::cli {
namespace {

// Describes the options common to all commands as a table, each entry pairing its help text with a
// function that stores the value. An entry with .value takes an argument; the others are flags,
// whose functions ignore the string they are given. Most functions write to the GlobalSettings
// passed in, and a repeated option overwrites the earlier value, except --sim-fault, which
// appends. --history goes to SetHistoryLine instead, which drops the URL unless a HistoryJob
// already exists on the calling thread, so the job must be built before the options are applied.
// The function for --help stores nothing.
const GlobalOption kGlobalOptions[] = {
    {.name = "--port",
     .value = "PATH",
     .help = "the device at this USB port path, as lsusb -t and udev name it (1-2.3); followed "
             "across restarts into the bootloader and back (default: the only device connected)",
     .needs = "a PATH such as 1-2.3",
     .nonEmpty = true,
     .set = [](GlobalSettings& s, std::string v) { s.device.portPath = std::move(v); }},
    {.name = "--serial",
     .value = "S",
     .help = "the device with this USB serial number string",
     .needs = "a serial number",
     .nonEmpty = true,
     .set = [](GlobalSettings& s, std::string v) { s.device.serial = std::move(v); }},
    {.name = "--simulate",
     .value = "FAMILY",
     .help = "a simulated device instead of USB (default: USB)",
     .set = [](GlobalSettings& s, std::string v) { s.device.simulate = std::move(v); }},
    {.name = "--sim-fault",
     .value = "NAME",
     .help = "with --simulate, repeatable: whole-records, broken-record, lost-end-block, "
             "unplug-during-erase, event-records, empty-log (how the simulated device's flash "
             "log behaves), frontend-silent (its front end's bootloader never answers)",
     .set = [](GlobalSettings& s, std::string v) { s.device.simFaults.push_back(std::move(v)); }},
    {.name = "--usb-id",
     .value = "VVVV:PPPP",
     .help = "application-mode VID:PID (default: UsbApplicationId)",
     .needs = "VVVV:PPPP",
     .set = [](GlobalSettings& s, std::string v) { s.device.usbApplicationId = std::move(v); }},
    {.name = "--usb-bootloader-id",
     .value = "VVVV:PPPP",
     .help = "bootloader-mode VID:PID (default: UsbBootloaderId)",
     .needs = "VVVV:PPPP",
     .set = [](GlobalSettings& s, std::string v) { s.device.usbBootloaderId = std::move(v); }},
    {.name = "--history",
     .value = "URL",
     .help = "also record jobs in the line's PostgreSQL database postgresql://user@host/db "
             "(default: the HistoryDatabase setting); the password comes from ~/.pgpass or "
             "PGPASSWORD",
     .needs = "a URL",
     .nonEmpty = true,
     .set = [](GlobalSettings&, std::string v) { SetHistoryLine(std::move(v)); }},
    {.name = "--json",
     .help = "one JSON object per device or result on standard output (@JSON@)",
     .set = [](GlobalSettings& s, std::string) { s.json = true; }},
    {.name = "--verbose",
     .alias = "-v",
     .help = "each step with a UTC timestamp on standard error",
     .set = [](GlobalSettings& s, std::string) { s.verbose = true; }},
    {.name = "--quiet",
     .alias = "-q",
     .help = "nothing on standard output but what a - asks for; errors only",
     .set = [](GlobalSettings& s, std::string) { s.quiet = true; }},
    {.name = "--help",
     .alias = "-h",
     .help = "this text; after a command, that command's own",
     .set = [](GlobalSettings&, std::string) {}},
    {.name = "--version",
     .help = "the version",
     .set = [](GlobalSettings& s, std::string) { s.version = true; }},
};

}  // namespace

// Returns a view of the static table, not a copy, so it stays valid as long as the program runs
// and the caller has nothing to free. The length comes from the array itself: an entry added above
// reaches every user of this function with no count to keep in step.
std::span<const GlobalOption> GlobalOptions() {
  return kGlobalOptions;
}

}  // namespace quorvel::cli
