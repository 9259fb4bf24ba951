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

#include "link/UsbBackend.h"
#include "link/UsbVidPid.h"

namespace quorvel {

struct LibusbSettings {
  std::string applicationId;  // the UsbApplicationId setting, "" when unset
  std::string bootloaderId;   // the UsbBootloaderId setting
};

// The sentence shown when a matching device is present but this user may not open it.
inline constexpr const char* kUsbAccessDeniedDetail =
    "The device was found but this user may not open it: install packaging/60-quorvel.rules into "
    "/etc/udev/rules.d/ and replug the device (udevadm control --reload).";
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

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvel
