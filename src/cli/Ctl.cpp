// quorvelctl's commands. Exit code 0 on success; otherwise one line on the error stream and one of
// the codes of CliOutput.h.
#include "cli/Ctl.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ios>
#include <iostream>
#include <istream>
#include <new>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "cli/CliOutput.h"
#include "cli/CliSession.h"
#include "cli/FirmwareCli.h"
#include "cli/MeasureCli.h"
#include "firmware/HexFile.h"
#include "link/UsbVidPid.h"
#include "measure/MeasurementFile.h"
#include "platform/Platform.h"
#include "text/FilePaths.h"
#include "text/NumberText.h"

#if QUORVEL_HAVE_SETTINGS
#include "cli/PathsCli.h"
#include "settings/FolderMapping.h"
#include "settings/ServicePassword.h"
#endif

namespace quorvel::cli {
namespace {

// Takes the raw command line, finds the command in it, checks its arguments and hands the work to
// that command's function. Run goes through global options first, then the commands handled
// without a session, then the arguments of the device commands, and only after that selects a
// device and connects. A wrong command line is therefore refused before that selection. RunCtl
// wraps Run, turns stream failures and lack of memory into exit codes, and checks that standard
// output took the result. Streams carries the three streams along, with a discarding one for
// output under -q.
constexpr std::uint64_t kConnectTimeoutMs = 3000;

// Fixed text that repeats what Run accepts: the command names, their options, the default of 5
// seconds and the limit of 86400. A change in Run has to be made here as well.
constexpr const char* kUsage =
    "usage: quorvelctl [OPTIONS] COMMAND [ARGUMENTS]\n"
    "\n"
    "Talks to a connected device, or to a simulated one (FAMILY: pm, cs, voq, voqlight,\n"
    "voqatmos). Without --simulate the USB device is found by its interface GUID or by the\n"
    "VID:PID given with --usb-id (default: the UsbApplicationId setting; --usb-bootloader-id and\n"
    "the UsbBootloaderId setting for a device in bootloader mode). With several devices\n"
    "connected, every command but list needs --port or --serial.\n"
    "\n"
    "commands:\n"
    "  list [--json]                 every connected device of ours: USB port path, VID:PID,\n"
    "                                mode (application or bootloader), serial number string,\n"
    "                                and in application mode its family and firmware version\n"
    "  info [--json]                 identification of the device and its front end\n"
    "  monitor [--seconds N] [--csv FILE]\n"
    "                                live channel values for N seconds (default 5, at most\n"
    "                                86400), a readout line a second (- until a channel has a\n"
    "                                value); the CSV has a time column and one column per\n"
    "                                channel in physical units (default: none; - is standard\n"
    "                                output, which then gets no readout)\n"
    "  paths [--json]                each folder setting (firmware folders, Measurements):\n"
    "                                present, missing or no-firmware (no *.hex file), and\n"
    "                                the folder used, marked (default) when none is stored\n"
    "  set-service-password          asks twice for a new service password on a terminal\n"
    "                                (not shown), otherwise reads one line of standard input,\n"
    "                                and stores its salted digest in the settings; an empty\n"
    "                                or blank password is refused\n"
    "  hex-info FILE.hex [--to-bin OUT] [--target FAMILY[:frontend]] [--json]\n"
    "                                segments, records, CRC-32, start address and any damage\n"
    "                                of an Intel HEX file; --to-bin writes its data from the\n"
    "                                lowest to the highest address, holes filled with 0xFF\n"
    "  flash [--frontend] [FILE.hex] [--force] [--allow-downgrade] [--json]\n"
    "                                programs and verifies the main controller's firmware\n"
    "                                through its DFU bootloader, then restarts it; with\n"
    "                                --frontend the front end's (VOQ family) through the\n"
    "                                main controller's bridge, then starts it\n"
    "  upload [--out DIR] [--erase] [--json]\n"
    "                                copies the device's flash log into a new measurement\n"
    "                                file (DIR, default: the Measurements setting) and writes\n"
    "                                its text report beside it; --erase then erases the flash\n"
    "                                (only after an upload that got the whole log)\n"
    "  erase [--yes]                 erases the device's flash log (asks first; off a terminal\n"
    "                                only with --yes)\n"
    "  report FILE.mts               writes the text report FILE.txt beside the file, as the\n"
    "                                upload does, and prints it\n"
    "  export FILE.mts --csv OUT     one CSV row per sample time: a time column in seconds and\n"
    "                                one column per channel in its physical unit\n"
    "  udev-rule                     prints a udev rule that lets the user at the seat open\n"
    "                                devices by the UsbApplicationId / UsbBootloaderId VID:PIDs\n"
    "                                (or --usb-id / --usb-bootloader-id); devices that name our\n"
    "                                interface GUID need no such rule\n"
    "\n"
    "options (before or after the command):\n"
    "  --port PATH                   the device at this USB port path, as lsusb -t and udev\n"
    "                                name it (1-2.3); followed across restarts into the\n"
    "                                bootloader and back (default: the only device connected)\n"
    "  --serial S                    the device with this USB serial number string\n"
    "  --simulate FAMILY             a simulated device instead of USB (default: USB)\n"
    "  --sim-fault NAME              with --simulate, repeatable: whole-records, broken-record,\n"
    "                                lost-end-block, unplug-during-erase, event-records,\n"
    "                                empty-log (how the simulated device's flash log behaves)\n"
    "  --usb-id VVVV:PPPP            application-mode VID:PID (default: UsbApplicationId)\n"
    "  --usb-bootloader-id VVVV:PPPP bootloader-mode VID:PID (default: UsbBootloaderId)\n"
    "  --json                        one JSON object per device or result on standard output\n"
    "                                (list, info, flash, upload, hex-info, paths)\n"
    "  -v, --verbose                 each step with a UTC timestamp on standard error\n"
    "  -q, --quiet                   nothing on standard output; errors only\n"
    "  -h, --help                    this text\n"
    "  --version                     the version\n"
    "\n"
    "exit codes:\n"
    "  0   success\n"
    "  1   verification failed, or the device refused\n"
    "  64  usage: wrong command line, several devices and none chosen, or an output\n"
    "      file that is the input itself (also through a link)\n"
    "  65  bad input data: a damaged HEX file, a broken measurement file, or a file\n"
    "      that is no measurement file\n"
    "  69  no device, or the device went away\n"
    "  74  I/O error: a file or standard output could not be written\n";

// For a line without a command: it goes to the error stream with kUsage, whereas --help prints the
// long text and succeeds.
constexpr const char* kShortUsage =
    "usage: quorvelctl [OPTIONS] COMMAND [ARGUMENTS] (quorvelctl --help lists the commands)\n";

// Holds references only, so the streams must outlive it. Run builds a second one whose out may be
// the discarding stream, while in and err stay the caller's.
struct Streams {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
  int Usage(const std::string& message) const { return Fail(err, message, exit_code::kUsage); }
};

// Writing 'output' would destroy the input it is made from: the same file, by any name or link.
bool OutputIsInput(const Streams& io, const std::string& input, const std::string& output,
                   int& code) {
  // The code is written only when the answer is true, so callers must not rely on it after false.
  if (!IsSameFile(input, output)) return false;
  code = io.Usage(output + " is the file it reads (" + input + "); nothing written");
  return true;
}

bool TakeValue(std::vector<std::string>& args, std::size_t& i, std::string& value) {
  // Moves i onto the value, and the caller's own increment then steps past it: with --port at 0
  // and its path at 1, the loop goes on at 2. When nothing follows, i and value stay as they were.
  // An empty or dash-led argument is accepted, so callers that cannot use an empty value test for
  // it themselves.
  if (i + 1 >= args.size()) return false;
  value = args[++i];
  return true;
}

// Discards what it is given: standard output under -q.
class NullBuffer final : public std::streambuf {
 protected:
  // Both overrides report success, so the stream above stays good and a quiet run does not look
  // like a failed write. A plain streambuf would refuse the characters and set the stream's error
  // state.
  int overflow(int c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

#if QUORVEL_HAVE_SETTINGS
bool Blank(const std::string& text) {
  // True for empty text as well, since there is no character to object. The parameter is unsigned
  // because isspace is undefined for negative values, which bytes above 127 become where char is
  // signed.
  return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c); });
}

// One line from the terminal with echo off, restored afterwards.
bool ReadHidden(const char* prompt, std::ostream& err, std::string& line) {
  // Echo goes off before the prompt shows, so nothing typed after it is echoed or lost.
  bool got = false;
  {
    const platform::HiddenInput hidden;
    err << prompt << std::flush;
    got = static_cast<bool>(std::getline(std::cin, line));
  }
  // The Enter that ended the input was typed with echo off, so the line break has to be written
  // here.
  err << "\n";
  return got;
}

int SetServicePassword(const Streams& io) {
  std::string password;
  // The stream is compared too, because ReadHidden reads std::cin directly and not io.in. Any
  // other input gives a single line, without prompt or repetition.
  if (&io.in == &std::cin && platform::IsTerminal(0)) {
    std::string again;
    if (!ReadHidden("New service password: ", io.err, password) ||
        !ReadHidden("Repeat the service password: ", io.err, again))
      return Fail(io.err, "no password given", exit_code::kUsage);
    if (password != again)
      return Fail(io.err, "the two passwords differ; nothing stored", exit_code::kUsage);
  } else if (!std::getline(io.in, password) && password.empty()) {
    // Reached when the input ends before any character was read; a last line without a line end
    // still counts as a password.
    return Fail(io.err, "no password given on standard input", exit_code::kUsage);
  }
  // Input with CR LF line ends leaves the carriage return in the string, where it would become
  // part of the password. This has to precede the blank test and the storing.
  if (!password.empty() && password.back() == '\r') password.pop_back();
  if (Blank(password))
    return Fail(io.err, "the service password must not be empty or blank; nothing stored",
                exit_code::kUsage);
  // Comes after every check, so each refusal above leaves the stored password as it was.
  if (StoreServicePassword(QString::fromStdString(password)) != SetPasswordResult::Ok)
    return Fail(io.err, "the service password could not be stored in the settings",
                exit_code::kIoError);
  io.out << "Service password stored\n";
  return exit_code::kOk;
}
#endif

int RunUdevRule(const DeviceOptions& device, const Streams& io) {
  // Collected first and printed at the end, so a malformed second id does not leave half a rule
  // file on standard output.
  std::string rules;
  for (const auto& [id, what] : {std::pair{device.usbApplicationId, "application mode"},
                                 std::pair{device.usbBootloaderId, "bootloader mode"}}) {
    // One id is enough: an empty one is passed over, and only when both are empty does the command
    // fail below.
    if (id.empty()) continue;
    const std::optional<UsbVidPid> vidPid = ParseVidPid(id);
    if (!vidPid) return io.Usage(std::string(what) + ": '" + id + "' is not of the form VVVV:PPPP");
    // The longer of the two texts, for application mode, takes 129 characters with four-digit ids.
    // snprintf would cut off anything beyond the buffer, so a longer rule needs a larger one.
    char line[200];
    // udev compares these attributes as text, so the ids need four lower-case hex digits with
    // leading zeros: 0x483 is written as 0483.
    std::snprintf(line, sizeof line,
                  "# %s\nSUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", "
                  "ATTR{idVendor}==\"%04x\", ATTR{idProduct}==\"%04x\", TAG+=\"uaccess\"\n",
                  what, vidPid->vendor, vidPid->product);
    rules += line;
  }
  if (rules.empty())
    return io.Usage(
        "no VID:PID to write a rule for: set UsbApplicationId / UsbBootloaderId or give --usb-id "
        "/ --usb-bootloader-id");
  io.out << "# Lets the user at the seat open these devices (install as\n"
            "# /etc/udev/rules.d/61-quorvel-ids.rules, then: udevadm control --reload).\n"
         << rules;
  return exit_code::kOk;
}

// The command itself; RunCtl adds the checks every command shares.
int Run(std::vector<std::string> args, const Streams& io, std::ostream& realOut) {
  DeviceOptions device;
  std::string command;
  std::vector<std::string> rest;
  bool json = false, verbose = false, quiet = false;
  // Global options are taken out wherever they stand, also behind the command. A command option of
  // the same name would therefore never reach rest. Values are consumed by TakeValue, which is why
  // the loop runs on an index.
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-h" || a == "--help") {
      // Ends the run at once, so later arguments are not looked at. Written to realOut because -q
      // must not silence a text that was asked for.
      realOut << kUsage;
      return exit_code::kOk;
    } else if (a == "--version") {
      realOut << "quorvelctl 1.0\n";
      return exit_code::kOk;
    } else if (a == "--simulate") {
      if (!TakeValue(args, i, device.simulate)) return io.Usage("--simulate needs a FAMILY");
    } else if (a == "--sim-fault") {
      std::string name;
      if (!TakeValue(args, i, name)) return io.Usage("--sim-fault needs a NAME");
      device.simFaults.push_back(name);
    } else if (a == "--usb-id") {
      if (!TakeValue(args, i, device.usbApplicationId)) return io.Usage("--usb-id needs VVVV:PPPP");
    } else if (a == "--usb-bootloader-id") {
      if (!TakeValue(args, i, device.usbBootloaderId))
        return io.Usage("--usb-bootloader-id needs VVVV:PPPP");
    } else if (a == "--port") {
      if (!TakeValue(args, i, device.portPath) || device.portPath.empty())
        return io.Usage("--port needs a PATH such as 1-2.3");
    } else if (a == "--serial") {
      if (!TakeValue(args, i, device.serial) || device.serial.empty())
        return io.Usage("--serial needs a serial number");
    } else if (a == "--json") {
      json = true;
    } else if (a == "-v" || a == "--verbose") {
      verbose = true;
    } else if (a == "-q" || a == "--quiet") {
      quiet = true;
    } else if (!command.empty()) {
      // Once the command is known, anything not global is kept unjudged, dashes included; the
      // command's own branch accepts or refuses it.
      rest.push_back(a);
    } else if (!a.empty() && a[0] == '-') {
      // No command has been named yet, so an option unknown here cannot belong to one.
      return io.Usage("unknown option " + a + " (see --help)");
    } else {
      command = a;
    }
  }
  if (command.empty()) {
    io.err << kShortUsage;
    return exit_code::kUsage;
  }
  if (verbose && quiet) return io.Usage("-v and -q exclude each other");
  // The log stays set when this function returns; RunCtl clears it on the way out.
  if (verbose) SetSteps(StepLog(&io.err));
  // Declared before the stream that writes into it, and both live until Run returns, because the
  // Streams below may refer to them.
  NullBuffer discard;
  std::ostream silent(&discard);
  const Streams run{io.in, quiet ? silent : io.out, io.err};
  const Streams& io2 = run;
  // Has to agree with the branches below that pass json on. A command missing here is refused with
  // --json before its branch is reached, and one listed wrongly would accept the option and ignore
  // it.
  static const char* const kJsonCommands[] = {"list",   "info",     "flash",
                                              "upload", "hex-info", "paths"};
  if (json && std::find_if(std::begin(kJsonCommands), std::end(kJsonCommands),
                           [&](const char* c) { return command == c; }) == std::end(kJsonCommands))
    return io2.Usage(command + " has no --json form (see --help)");

  if (command == "list") {
    if (!rest.empty()) return io2.Usage("list: unknown argument " + rest.front());
    // A simulated device is not searched for on USB, so the stored ids are not applied for it.
    // list then returns without SelectDevice, since several connected devices are no error for it.
    if (device.simulate.empty()) ApplyUsbIdSettings(device, io2.err);
    return RunList(device, json, io2.out, io2.err);
  }

  if (command == "set-service-password") {
    if (!rest.empty()) return io2.Usage("set-service-password takes no arguments");
#if QUORVEL_HAVE_SETTINGS
    return SetServicePassword(io2);
#else
    return Fail(io2.err, "this build has no settings support (built without Qt)",
                exit_code::kUsage);
#endif
  }

  if (command == "udev-rule") {
    if (!rest.empty()) return io2.Usage("udev-rule takes no arguments");
    // Applied even with --simulate, unlike for list, because the rule is made from the ids alone
    // and no device is involved.
    ApplyUsbIdSettings(device, io2.err);
    return RunUdevRule(device, io2);
  }

  if (command == "paths") {
    if (!rest.empty()) return io2.Usage("paths: unknown argument " + rest.front());
#if QUORVEL_HAVE_SETTINGS
    return RunPaths(json, io2.out);
#else
    return Fail(io2.err, "this build has no settings support (built without Qt)",
                exit_code::kUsage);
#endif
  }

  if (command == "hex-info") {
    std::string file, bin, target;
    // Runs on an index because TakeValue moves it past an option's value. The first argument
    // without a dash is the file; a second one finds file filled and is refused as unknown.
    for (std::size_t i = 0; i < rest.size(); ++i) {
      if (rest[i] == "--to-bin") {
        if (!TakeValue(rest, i, bin) || bin.empty()) return io2.Usage("--to-bin needs a FILE");
      } else if (rest[i] == "--target") {
        if (!TakeValue(rest, i, target) || target.empty())
          return io2.Usage("--target needs FAMILY or FAMILY:frontend");
      } else if (file.empty() && !rest[i].empty() && rest[i][0] != '-') {
        file = rest[i];
      } else {
        return io2.Usage("hex-info: unknown argument " + rest[i]);
      }
    }
    if (file.empty()) return io2.Usage("hex-info needs a FILE.hex");
    // Without --to-bin nothing is written, so there is no path to compare. The check comes before
    // RunHexInfo because opening the output could already empty the input.
    if (int code = 0; !bin.empty() && OutputIsInput(io2, file, bin, code)) return code;
    return RunHexInfo(file, bin, target, json, io2.out, io2.err);
  }

  // The two share one loop, but --csv is recognised for export only, so report refuses it as an
  // unknown argument.
  if (command == "report" || command == "export") {
    std::string file, csv;
    bool csvGiven = false;
    for (std::size_t i = 0; i < rest.size(); ++i) {
      if (command == "export" && rest[i] == "--csv") {
        if (!TakeValue(rest, i, csv) || csv.empty()) return io2.Usage("--csv needs a FILE");
        csvGiven = true;
      } else if (file.empty() && !rest[i].empty() && rest[i][0] != '-') {
        file = rest[i];
      } else {
        return io2.Usage(command + ": unknown argument " + rest[i]);
      }
    }
    if (file.empty()) return io2.Usage(command + " needs a FILE.mts");
    int code = 0;
    if (command == "report") {
      // The user does not name this output; it is derived from the input's name. It is still
      // compared, since a file at that path can be a link back to the measurement.
      if (OutputIsInput(io2, file, ReportPathFor(file), code)) return code;
      return RunReport(file, io2.out, io2.err);
    }
    if (!csvGiven) return io2.Usage("export needs --csv OUT");
    if (OutputIsInput(io2, file, csv, code)) return code;
    return RunExport(file, csv, io2.out, io2.err);
  }

  // Shared by the device commands: each fills its own variables and the others keep their
  // defaults, which the calls at the end do not pass on.
  std::string file, folder;
  bool frontEnd = false, erase = false, yes = false, force = false, allowDowngrade = false;
  double seconds = 5;
  std::string csvPath;
  if (command == "flash") {
    // No flash option takes a value, so a plain loop will do. The file may stay empty, as the
    // request carries other means to find one.
    for (const std::string& a : rest) {
      if (a == "--frontend") {
        frontEnd = true;
      } else if (a == "--force") {
        force = true;
      } else if (a == "--allow-downgrade") {
        allowDowngrade = true;
      } else if (file.empty() && !a.empty() && a[0] != '-') {
        file = a;
      } else {
        return io2.Usage("flash: unknown argument " + a);
      }
    }
  } else if (command == "upload") {
    for (std::size_t i = 0; i < rest.size(); ++i) {
      if (rest[i] == "--out") {
        if (!TakeValue(rest, i, folder) || folder.empty()) return io2.Usage("--out needs a DIR");
      } else if (rest[i] == "--erase") {
        erase = true;
      } else {
        return io2.Usage("upload: unknown argument " + rest[i]);
      }
    }
    // The stored folder is read only when --out is absent. A build without settings has nothing to
    // fall back on and must insist on the option.
    if (folder.empty()) {
#if QUORVEL_HAVE_SETTINGS
      folder = ReadMeasurementFolder();
#else
      return io2.Usage("upload needs --out DIR (this build has no settings support)");
#endif
    }
  } else if (command == "erase") {
    for (const std::string& a : rest) {
      if (a == "--yes") {
        yes = true;
      } else {
        return io2.Usage("erase: unknown argument " + a);
      }
    }
    // Refused before any device is selected, so a script without --yes ends at once instead of
    // meeting a question it cannot answer. A terminal alone is not enough: the answer is read from
    // io2.in, which has to be std::cin.
    if (!yes && (&io2.in != &std::cin || !platform::IsTerminal(0)))
      return io2.Usage("erase asks for confirmation on a terminal; give --yes to erase without");
  } else if (command == "monitor") {
    for (std::size_t i = 0; i < rest.size(); ++i) {
      std::string value;
      if (rest[i] == "--seconds") {
        if (!TakeValue(rest, i, value)) return io2.Usage("--seconds needs a number");
        const std::optional<double> parsed = ParseDouble(value);
        seconds = parsed.value_or(0.0);
        // Written as not greater than zero so that NaN is refused too; a test for zero or less
        // would let it through. 86400 itself is accepted, while 0 and text that is no number are
        // not.
        if (!parsed || !(seconds > 0) || seconds > 86400)
          return io2.Usage("--seconds needs a number greater than 0 and at most 86400, not '" +
                           value + "'");
      } else if (rest[i] == "--csv") {
        if (!TakeValue(rest, i, csvPath) || csvPath.empty())
          return io2.Usage("--csv needs a FILE (- for standard output)");
      } else {
        return io2.Usage("monitor: unknown argument " + rest[i]);
      }
    }
  } else if (command == "info") {
    if (!rest.empty()) return io2.Usage("info takes no arguments");
  } else {
    // The last branch, so a new device command needs one of its own above, even if it takes no
    // arguments, as info does.
    return io2.Usage("unknown command " + command + " (see --help)");
  }

  // A file that cannot be programmed is named before any device is looked for.
  FlashRequest flash;
  if (command == "flash") {
    flash.path = file;
    flash.frontEnd = frontEnd;
    flash.json = json;
    flash.force = force;
    flash.allowDowngrade = allowDowngrade;
#if QUORVEL_HAVE_SETTINGS
    // Passed as a function, so RunFlash can ask for the folder that belongs to a key without
    // depending on the settings here. Builds without settings leave it unset.
    flash.folderOf = [](std::string_view key) {
      return std::filesystem::path(ReadFirmwareFolder(key));
    };
#endif
    if (!file.empty()) {
      // Only a file named on the command line is read here; without one the image in the request
      // stays as constructed.
      const int code = ReadFlashImage(file, json, io2.out, io2.err, flash.image);
      if (code != exit_code::kOk) return code;
    }
  }
  // Has to precede SelectDevice, which would otherwise choose without the ids from the settings.
  if (device.simulate.empty()) ApplyUsbIdSettings(device, io2.err);
  if (const int code = SelectDevice(device, io2.err); code != exit_code::kOk) return code;
  // Leaves before a session is created, because RunFlash works from the device options and not
  // from an open session.
  if (command == "flash") return RunFlash(device, flash, io2.out, io2.err);

  if (command == "erase" && !yes) {
    io2.out << "Erase the device's flash log? [y/N] " << std::flush;
    // Stays empty when the input ends without an answer, which then counts as no.
    std::string answer;
    std::getline(io2.in, answer);
    // Only these three spellings agree; anything else, such as Yes or a y followed by a space,
    // leaves the flash log alone.
    if (answer != "y" && answer != "Y" && answer != "yes") {
      io2.out << "Nothing erased\n";
      // A declined erase is no success, so a caller can tell it from a finished one by the exit
      // code.
      return exit_code::kFailed;
    }
  }

  std::string error;
  // The code to end with if Create fails without choosing another.
  int code = exit_code::kNoDevice;
  std::unique_ptr<CliSession> session = CliSession::Create(device, error, code);
  if (!session) return Fail(io2.err, error, code);
  // The session is owned here and passed on by reference, so it lasts until the command's function
  // has returned.
  if (!session->Connect(kConnectTimeoutMs, error))
    return Fail(io2.err, error, exit_code::kNoDevice);
  if (command == "info") return RunInfo(*session, json, io2.out, io2.err);
  if (command == "upload") return RunUpload(*session, folder, erase, json, io2.out, io2.err);
  if (command == "erase") return RunErase(*session, io2.out, io2.err);
  // Only monitor can get this far: flash has returned and unknown names were refused. A new device
  // command needs its own line above, or it would run the monitor.
  return RunMonitor(*session, seconds, csvPath, io2.out, io2.err);
}

}  // namespace

int RunCtl(std::vector<std::string> args, std::istream& in, std::ostream& out, std::ostream& err) {
  const Streams io{in, out, err};
  int code = exit_code::kOk;
  try {
    // Run gets the real output twice, once inside io and once for texts that -q must not hide.
    code = Run(std::move(args), io, out);
  } catch (const std::ios_base::failure& e) {
    // A stream that fails deep down (reading a folder as a file) ends the command, not the process.
    code = Fail(err, std::string("input/output error: ") + e.what(), exit_code::kIoError);
  } catch (const std::bad_alloc&) {
    code = Fail(err, "out of memory", exit_code::kIoError);
  }
  // Reached after a normal end and after the failures caught above, so the log does not keep
  // pointing at an error stream that the caller may destroy next.
  SetSteps(StepLog());
  // A result that never reached standard output (a full disk, a closed pipe) is no success.
  out.flush();
  // An earlier failure keeps its own code and message; only a success is turned into kIoError. The
  // test looks at the caller's stream and not at the discarding one, which reports no errors.
  if (!out && code == exit_code::kOk)
    code = Fail(err, "cannot write to standard output", exit_code::kIoError);
  return code;
}

}  // namespace quorvel::cli
