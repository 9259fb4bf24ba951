// The real UsbBackend on libusb-1.0. A device is ours when its Microsoft OS descriptors (2.0 or
// 1.0) name the wanted device interface GUID, or when its VID:PID equals the fallback setting
// (UsbApplicationId / UsbBootloaderId); in bootloader mode the DFU-mode interface (0xFE/1/2) of
// such a device is opened. One libusb context and one event thread serve every opened device.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link/UsbBackend.h"
#include "link/UsbVidPid.h"

namespace quorvel {

struct LibusbSettings {
  std::string applicationId;  // the UsbApplicationId setting, "" when unset
  std::string bootloaderId;   // the UsbBootloaderId setting
};

// One connected device of ours as List sees it.
struct UsbDeviceEntry {
  std::string portPath;
  std::uint16_t vendor = 0;
  std::uint16_t product = 0;
  UsbInterface mode = UsbInterface::Application;
  std::string serial;  // the serial number string, "" when it has none or did not answer
};

// The sentence shown when a matching device is present but this user may not open it.
inline constexpr const char* kUsbAccessDeniedDetail =
    "The device was found but this user may not open it: install the quorvel package, or "
    "packaging/60-quorvel.rules with quorvel-udev-probe into /usr/lib/udev (see README), and "
    "replug the device (udevadm control --reload).";
inline constexpr const char* kUsbBusyDetail =
    "The device was found but another program is using it: close that program and try again.";

class LibusbBackend final : public UsbBackend {
 public:
  explicit LibusbBackend(LibusbSettings settings = {});
  ~LibusbBackend() override;
  LibusbBackend(const LibusbBackend&) = delete;
  LibusbBackend& operator=(const LibusbBackend&) = delete;

  // False when libusb could not be initialised (no USB support on this system); Open then reports
  // NotFound with a detail.
  bool Available() const;
  // Never waits long for a device it has not seen before: the descriptors that say whether it is
  // ours are asked on a thread of their own, and a device whose answer is not in yet is looked at
  // again by a later call. The answer is kept until the device is unplugged.
  UsbOpenResult Open(UsbInterface which) override;
  // Waits until every device asked so far has answered (or its requests timed out); false when
  // 'timeout' passed first. For tools and tests that may wait; a poll never needs it.
  bool AwaitProbes(std::chrono::milliseconds timeout);
  // Every connected device of ours in either mode, in port order (the port filter not applied);
  // waits up to 'probeWait' for the descriptors of devices not asked before.
  std::vector<UsbDeviceEntry> List(std::chrono::milliseconds probeWait);
  // Narrows later opens to the device at this USB port ("1-2.3", as udev and lsusb -t name it);
  // "" lifts it. A port path survives the re-enumeration into the bootloader and back, an address
  // does not. Call on the thread that polls, between polls.
  void SelectPort(std::string portPath);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// For the udev helper: reads the Microsoft OS descriptors of the device at 'bus'/'address' afresh
// and says which of our interfaces its GUIDs name, or nothing (not ours, not there, no answer
// within a few request timeouts).
std::optional<UsbInterface> ProbeOurInterface(std::uint8_t bus, std::uint8_t address);

}  // namespace quorvel
