// quorvelctl's commands. Exit code 0 on success; otherwise one line on the error stream.
#include "cli/Ctl.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <istream>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/CliSession.h"
#include "cli/MeasureCli.h"
#include "text/NumberText.h"

#if QUORVEL_HAVE_SETTINGS
#include "cli/PathsCli.h"
#include "settings/FolderMapping.h"
#include "settings/ServicePassword.h"
#endif

namespace quorvel::cli {
namespace {

constexpr std::uint64_t kConnectTimeoutMs = 3000;

constexpr const char* kUsage =
    "usage: quorvelctl [--simulate FAMILY] [--usb-id VVVV:PPPP] [--usb-bootloader-id VVVV:PPPP]\n"
    "                  COMMAND [OPTIONS]\n"
    "\n"
    "Talks to a connected device, or to a simulated one (FAMILY: pm, cs, voq, voqlight,\n"
    "voqatmos). Without --simulate the USB device is found by its interface GUID or by the\n"
    "VID:PID given with --usb-id (default: the UsbApplicationId setting; --usb-bootloader-id and\n"
    "the UsbBootloaderId setting for a device in bootloader mode).\n"
    "\n"
    "commands:\n"
    "  info                          identification of the device and its front end\n"
    "  monitor [--seconds N] [--csv FILE]\n"
    "                                live channel values; the CSV has a time column and one\n"
    "                                column per channel in physical units\n"
    "  paths [--json]                each folder setting (firmware folders, Measurements):\n"
    "                                present, missing or no-firmware (no *.hex file), and\n"
    "                                the folder used, marked (default) when none is stored\n"
    "  set-service-password          reads a new service password from standard input and\n"
    "                                stores its salted digest in the settings\n"
    "  hex-info FILE.hex [--to-bin OUT]\n"
    "                                segments, records, CRC-32, start address and any damage\n"
    "                                of an Intel HEX file; --to-bin writes its data from the\n"
    "                                lowest to the highest address, holes filled with 0xFF\n"
    "  flash [--frontend] FILE.hex   programs and verifies the main controller's firmware\n"
    "                                through its DFU bootloader, then restarts it; with\n"
    "                                --frontend the front end's (VOQ family) through the\n"
    "                                main controller's bridge, then starts it\n"
    "  upload [--out DIR] [--erase]  copies the device's flash log into a new measurement\n"
    "                                file (DIR, default: the Measurements setting) and writes\n"
    "                                its text report beside it; --erase then erases the flash\n"
    "                                (only after a successful upload)\n"
    "  erase [--yes]                 erases the device's flash log (asks first; off a terminal\n"
    "                                only with --yes)\n"
    "  report FILE.mts               writes the text report FILE.txt beside the file, as the\n"
    "                                upload does, and prints it\n"
    "  export FILE.mts --csv OUT     one CSV row per sample time: a time column in seconds and\n"
    "                                one column per channel in its physical unit\n"
    "\n"
    "options:\n"
    "  -h, --help                    this text\n"
    "  --version                     the version\n";

struct Streams {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
  int Fail(const std::string& message) const {
    err << "quorvelctl: " << message << "\n";
    return 1;
  }
};

bool TakeValue(std::vector<std::string>& args, std::size_t& i, std::string& value) {
  if (i + 1 >= args.size()) return false;
  value = args[++i];
  return true;
}

}  // namespace

int RunCtl(std::vector<std::string> args, std::istream& in, std::ostream& out, std::ostream& err) {
  const Streams io{in, out, err};
  DeviceOptions device;
  std::string command;
  std::vector<std::string> rest;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (!command.empty()) {
      rest.push_back(a);
    } else if (a == "-h" || a == "--help") {
      out << kUsage;
      return 0;
    } else if (a == "--version") {
      out << "quorvelctl 1.0\n";
      return 0;
    } else if (a == "--simulate") {
      if (!TakeValue(args, i, device.simulate)) return io.Fail("--simulate needs a FAMILY");
    } else if (a == "--usb-id") {
      if (!TakeValue(args, i, device.usbApplicationId)) return io.Fail("--usb-id needs VVVV:PPPP");
    } else if (a == "--usb-bootloader-id") {
      if (!TakeValue(args, i, device.usbBootloaderId))
        return io.Fail("--usb-bootloader-id needs VVVV:PPPP");
    } else if (!a.empty() && a[0] == '-') {
      return io.Fail("unknown option " + a + " (see --help)");
    } else {
      command = a;
    }
  }
  if (command.empty()) {
    err << kUsage;
    return 2;
  }
  for (const std::string& a : rest) {
    if (a == "-h" || a == "--help") {
      out << kUsage;
      return 0;
    }
  }

  if (command == "set-service-password") {
    if (!rest.empty()) return io.Fail("set-service-password takes no arguments");
#if QUORVEL_HAVE_SETTINGS
    return SetServicePasswordFromStream(in, err);
#else
    return io.Fail("this build has no settings support (built without Qt)");
#endif
  }

  if (command == "paths") {
    bool json = false;
    for (const std::string& a : rest) {
      if (a == "--json")
        json = true;
      else
        return io.Fail("paths: unknown argument " + a);
    }
#if QUORVEL_HAVE_SETTINGS
    return RunPaths(json, out);
#else
    return io.Fail("this build has no settings support (built without Qt)");
#endif
  }

  if (command == "hex-info") {
    std::string file, bin;
    for (std::size_t i = 0; i < rest.size(); ++i) {
      if (rest[i] == "--to-bin") {
        if (!TakeValue(rest, i, bin)) return io.Fail("--to-bin needs a FILE");
      } else if (file.empty() && !rest[i].empty() && rest[i][0] != '-') {
        file = rest[i];
      } else {
        return io.Fail("hex-info: unknown argument " + rest[i]);
      }
    }
    if (file.empty()) return io.Fail("hex-info needs a FILE.hex");
    return RunHexInfo(file, bin, out, err);
  }
  if (command == "flash") {
    std::string file;
    bool frontEnd = false;
    for (const std::string& a : rest) {
      if (a == "--frontend") {
        frontEnd = true;
      } else if (file.empty() && !a.empty() && a[0] != '-') {
        file = a;
      } else {
        return io.Fail("flash: unknown argument " + a);
      }
    }
    if (file.empty()) return io.Fail("flash needs a FILE.hex");
    if (frontEnd) return RunFlashFrontEnd(device, file, out, err);
    return RunFlash(device, file, out, err);
  }

  if (command == "report" || command == "export") {
    std::string file, csv;
    for (std::size_t i = 0; i < rest.size(); ++i) {
      if (command == "export" && rest[i] == "--csv") {
        if (!TakeValue(rest, i, csv)) return io.Fail("--csv needs a FILE");
      } else if (file.empty() && !rest[i].empty() && rest[i][0] != '-') {
        file = rest[i];
      } else {
        return io.Fail(command + ": unknown argument " + rest[i]);
      }
    }
    if (file.empty()) return io.Fail(command + " needs a FILE.mts");
    if (command == "report") return RunReport(file, out, err);
    if (csv.empty()) return io.Fail("export needs --csv OUT");
    return RunExport(file, csv, out, err);
  }

  std::string folder;
  bool erase = false, yes = false;
  if (command == "upload") {
    for (std::size_t i = 0; i < rest.size(); ++i) {
      if (rest[i] == "--out") {
        if (!TakeValue(rest, i, folder)) return io.Fail("--out needs a DIR");
      } else if (rest[i] == "--erase") {
        erase = true;
      } else {
        return io.Fail("upload: unknown argument " + rest[i]);
      }
    }
    if (folder.empty()) {
#if QUORVEL_HAVE_SETTINGS
      folder = ReadMeasurementFolder();
#else
      return io.Fail("upload needs --out DIR (this build has no settings support)");
#endif
    }
  } else if (command == "erase") {
    for (const std::string& a : rest) {
      if (a == "--yes") {
        yes = true;
      } else {
        return io.Fail("erase: unknown argument " + a);
      }
    }
    if (!yes) {
      if (&in != &std::cin || !::isatty(STDIN_FILENO))
        return io.Fail("erase asks for confirmation on a terminal; give --yes to erase without");
      out << "Erase the device's flash log? [y/N] " << std::flush;
      std::string answer;
      std::getline(in, answer);
      if (answer != "y" && answer != "Y" && answer != "yes") {
        out << "Nothing erased\n";
        return 1;
      }
    }
  }

  double seconds = 5;
  std::string csvPath;
  if (command == "monitor") {
    for (std::size_t i = 0; i < rest.size(); ++i) {
      std::string value;
      if (rest[i] == "--seconds") {
        if (!TakeValue(rest, i, value)) return io.Fail("--seconds needs a number");
        seconds = ParseDouble(value).value_or(0.0);
        if (!(seconds > 0) || seconds > 86400)
          return io.Fail("--seconds needs a number between 0 and 86400");
      } else if (rest[i] == "--csv") {
        if (!TakeValue(rest, i, csvPath)) return io.Fail("--csv needs a FILE");
      } else {
        return io.Fail("monitor: unknown argument " + rest[i]);
      }
    }
  } else if (command == "info") {
    if (!rest.empty()) return io.Fail("info takes no arguments");
  } else if (command != "upload" && command != "erase") {
    return io.Fail("unknown command " + command + " (see --help)");
  }

  if (device.simulate.empty()) ApplyUsbIdSettings(device, err);
  std::string error;
  std::unique_ptr<CliSession> session = CliSession::Create(device, error);
  if (!session) return io.Fail(error);
  if (!session->Connect(kConnectTimeoutMs, error)) return io.Fail(error);
  if (command == "info") return RunInfo(*session, out, err);
  if (command == "upload") return RunUpload(*session, folder, erase, out, err);
  if (command == "erase") return RunErase(*session, out, err);
  return RunMonitor(*session, seconds, csvPath, out, err);
}

}  // namespace quorvel::cli
