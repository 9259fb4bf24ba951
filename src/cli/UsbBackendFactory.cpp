/*
 * Stands between the commands and the USB library: it fills in stored VID:PID pairs, builds the
 * backend, lists devices and settles which one a command talks to. ApplyUsbIdSettings has to run
 * first for stored ids to count, since the other functions take the ids as DeviceOptions holds
 * them. For real devices SelectDevice and RunList go the same way: check the ids, collect Listed
 * rows through ListDevices, filter by port and serial. SelectDevice writes its choice back into
 * the options, while RunList opens a session to each application-mode device for its family and
 * version.
 */
#include <chrono>
#include <ostream>
#include <vector>

#include "cli/CliOutput.h"
#include "cli/CliSession.h"
#include "devices/DeviceCatalogue.h"
#include "link/UsbVidPid.h"
#include "panels/PanelCommon.h"
#include "sim/UsbDescriptors.h"

#if QUORVEL_HAVE_USB
#include "usb/LibusbBackend.h"
#endif
#if QUORVEL_HAVE_SETTINGS
#include "settings/SettingsKeys.h"
#include "settings/UsbIdSettings.h"
#endif

namespace quorvel::cli {

// Stored ids fill only the fields that are still empty, so an id given on the command line wins
// over the settings.
void ApplyUsbIdSettings(DeviceOptions& options, std::ostream& err) {
#if QUORVEL_HAVE_SETTINGS
  const UsbIdSettings stored = ReadUsbIdSettings();
  for (const DamagedSetting& d : stored.damaged) {
    // A damaged setting is reported only if its value would have been used. Each key other than
    // the application id's is judged by the bootloader id, so a third kind of id would need its
    // own case here.
    const bool overridden = d.key == settings::kUsbApplicationId ? !options.usbApplicationId.empty()
                                                                 : !options.usbBootloaderId.empty();
    if (!overridden) err << "quorvelctl: " << DamagedUsbIdErrorText(d) << "\n";
  }
  if (options.usbApplicationId.empty()) options.usbApplicationId = stored.applicationId;
  if (options.usbBootloaderId.empty()) options.usbBootloaderId = stored.bootloaderId;
#else
  (void)options;
  (void)err;
#endif
}

std::unique_ptr<UsbBackend> MakeUsbBackend(const DeviceOptions& options, std::string& error) {
#if QUORVEL_HAVE_USB
  // An empty id means none was given and is passed on as it is; only a given one has to parse.
  if (!options.usbApplicationId.empty() && !ParseVidPid(options.usbApplicationId)) {
    error = "--usb-id needs the form VVVV:PPPP in hexadecimal";
    return nullptr;
  }
  if (!options.usbBootloaderId.empty() && !ParseVidPid(options.usbBootloaderId)) {
    error = "--usb-bootloader-id needs the form VVVV:PPPP in hexadecimal";
    return nullptr;
  }
  auto backend = std::make_unique<LibusbBackend>(
      LibusbSettings{options.usbApplicationId, options.usbBootloaderId});
  // The port is set while the backend is still a LibusbBackend, before it is returned as the
  // general UsbBackend. Code that holds only that type goes through PinUsbBackendPort.
  backend->SelectPort(options.portPath);
  if (!backend->Available()) {
    error = "USB is not available on this system; use --simulate FAMILY";
    return nullptr;
  }
  return backend;
#else
  (void)options;
  error = "this build has no USB backend; use --simulate FAMILY";
  return nullptr;
#endif
}

void PinUsbBackendPort(UsbBackend& backend, const std::string& port) {
#if QUORVEL_HAVE_USB
  // For a backend of another type the cast gives null, and the call does nothing.
  if (auto* usb = dynamic_cast<LibusbBackend*>(&backend)) usb->SelectPort(port);
#else
  (void)backend;
  (void)port;
#endif
}

namespace {

constexpr std::uint64_t kIdentifyWaitMs = 3000;
// A device seen for the first time answers its descriptor requests in milliseconds; one that does
// not answer (not ours) is left out rather than waited for.
constexpr auto kListProbeWait = std::chrono::milliseconds(1500);

struct Listed {
  std::string portPath;
  std::uint16_t vendor = 0, product = 0;
  bool bootloader = false;
  std::string serial;
};

std::string Hex4(std::uint16_t v) {
  static const char* digits = "0123456789abcdef";
  // Takes four bits at a time from the top and keeps leading zeros: 0x04d8 gives 0, 4, 13, 8 and
  // so "04d8".
  return {digits[(v >> 12) & 15], digits[(v >> 8) & 15], digits[(v >> 4) & 15], digits[v & 15]};
}

std::string VidPid(const Listed& d) {
  return Hex4(d.vendor) + ":" + Hex4(d.product);
}

std::string Describe(const Listed& d) {
  return d.portPath + "  " + VidPid(d) + "  " + (d.bootloader ? "bootloader" : "application") +
         "  serial " + (d.serial.empty() ? "-" : d.serial);
}

// Every device of ours; false with 'error' when USB cannot be asked.
bool ListDevices(const DeviceOptions& options, std::vector<Listed>& found, std::string& error) {
  // A simulated run lists one made-up device. Its port path "sim" is a marker that RunList turns
  // back into an empty path before it connects.
  if (!options.simulate.empty()) {
    const sim::UsbIdentity id;
    found.push_back({"sim", id.idVendor, id.idProduct, false, id.serial});
    return true;
  }
#if QUORVEL_HAVE_USB
  LibusbBackend backend(LibusbSettings{options.usbApplicationId, options.usbBootloaderId});
  if (!backend.Available()) {
    error = "USB is not available on this system; use --simulate FAMILY";
    return false;
  }
  for (const UsbDeviceEntry& e : backend.List(kListProbeWait))
    found.push_back(
        {e.portPath, e.vendor, e.product, e.mode == UsbInterface::Bootloader, e.serial});
  return true;
#else
  error = "this build has no USB backend; use --simulate FAMILY";
  return false;
#endif
}

bool ValidIds(const DeviceOptions& options, std::string& error) {
  if (!options.usbApplicationId.empty() && !ParseVidPid(options.usbApplicationId)) {
    error = "--usb-id needs the form VVVV:PPPP in hexadecimal";
    return false;
  }
  if (!options.usbBootloaderId.empty() && !ParseVidPid(options.usbBootloaderId)) {
    error = "--usb-bootloader-id needs the form VVVV:PPPP in hexadecimal";
    return false;
  }
  return true;
}

}  // namespace

// Narrows the options to one device. kOk does not promise that a device was found: a simulated
// run, a port given alone and an empty list without a serial number all return it too.
int SelectDevice(DeviceOptions& options, std::ostream& err) {
  if (!options.simulate.empty()) return exit_code::kOk;
  std::string error;
  if (!ValidIds(options, error)) return Fail(err, error, exit_code::kUsage);
  // A port is taken as given: the device may still be on its way (replugged, restarting).
  if (!options.portPath.empty() && options.serial.empty()) return exit_code::kOk;
  // Reached with a serial number, or with neither option. With both, the device has to match both,
  // as an empty option matches every device.
  std::vector<Listed> found;
  if (!ListDevices(options, found, error)) return Fail(err, error, exit_code::kNoDevice);
  Steps().Step("found " + std::to_string(found.size()) + " device(s) of ours");
  std::vector<Listed> chosen;
  for (const Listed& d : found)
    if ((options.serial.empty() || d.serial == options.serial) &&
        (options.portPath.empty() || d.portPath == options.portPath))
      chosen.push_back(d);
  if (chosen.size() == 1) {
    // From here on the port path identifies the device, even if the person gave a serial number or
    // nothing. options.serial stays as typed; the string the device reported goes to usbSerial.
    options.portPath = chosen.front().portPath;
    options.usbSerial = chosen.front().serial;
    Steps().Step("chose " + Describe(chosen.front()));
    return exit_code::kOk;
  }
  if (chosen.empty() && !options.serial.empty())
    return Fail(err, "no device with the serial number '" + options.serial + "'",
                exit_code::kNoDevice);
  if (chosen.empty()) return exit_code::kOk;  // the poll says "no device found" in its own time
  // This can happen with --serial too, when two devices report the same string; the port paths
  // printed below still tell them apart.
  err << "quorvelctl: " << chosen.size()
      << " devices are connected; choose one with --port PATH or --serial S:\n";
  for (const Listed& d : chosen) err << "  " << Describe(d) << "\n";
  return exit_code::kUsage;
}

int RunList(const DeviceOptions& options, bool json, std::ostream& out, std::ostream& err) {
  std::string error;
  if (!ValidIds(options, error)) return Fail(err, error, exit_code::kUsage);
  std::vector<Listed> found;
  if (!ListDevices(options, found, error)) return Fail(err, error, exit_code::kNoDevice);
  for (const Listed& d : found) {
    if (!options.portPath.empty() && d.portPath != options.portPath) continue;
    if (!options.serial.empty() && d.serial != options.serial) continue;
    std::string family, version;
    // A bootloader is not asked for family and version, so its row goes out without them.
    if (!d.bootloader) {
      // What the device says of itself; a device busy with another program stays unnamed.
      DeviceOptions one = options;
      one.portPath = d.portPath == "sim" ? std::string() : d.portPath;
      int code = 0;
      // The session lives only inside this block, so it is closed before the next device is
      // opened.
      std::unique_ptr<CliSession> session = CliSession::Create(one, error, code);
      if (session && session->Connect(kIdentifyWaitMs, error)) {
        family = DeviceTypeName(session->document()->device.deviceType);
        version = FormatVersion(session->document()->device.softwareVersion);
      } else {
        // A failed connection does not end the listing: the reason goes to the step log, family
        // stays empty and the row is still printed.
        Steps().Step(d.portPath + ": " + error);
      }
    }
    // Each device is one JSON object on its own line, not an element of an array; no devices means
    // no output.
    if (json) {
      JsonObject o;
      o.Add("port", d.portPath)
          .Add("vid_pid", VidPid(d))
          .Add("mode", d.bootloader ? "bootloader" : "application")
          .Add("serial", d.serial);
      if (family.empty())
        o.AddNull("family").AddNull("sw_version");
      else
        o.Add("family", family).Add("sw_version", version);
      out << o.Text() << "\n";
    } else {
      out << Describe(d);
      if (!family.empty()) out << "  " << family << "  SW " << version;
      out << "\n";
    }
  }
  return exit_code::kOk;
}

}  // namespace quorvel::cli
