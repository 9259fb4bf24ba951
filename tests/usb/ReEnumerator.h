// Plays the host's USB stack for a device that re-enumerates: when the model changes between its
// firmware and its bootloader, the old device leaves the bus and the new face is plugged (at the
// same hub port when one is given, as on a real hub).
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

#include "sim/SimDevice.h"
#include "sim/UsbDescriptors.h"
#include "usb/MockUsbBus.h"

namespace quorvel::testing {

class ReEnumerator {
 public:
  // 'serial': the serial number string both faces show ("" keeps the simulated defaults).
  ReEnumerator(MockUsbBus& bus, SimDevice& device, int hubPort = 1, std::string serial = {})
      : bus_(bus), device_(device), hubPort_(hubPort), serial_(std::move(serial)) {
    Plug(device_.InBootloader(), device_.AttachGeneration());
    thread_ = std::thread([this] {
      while (!stop_.load()) {
        bool changed = false, bootloader = false;
        std::uint32_t generation = 0;
        bus_.WithDeviceLocked(port_, [&] {
          bootloader = device_.InBootloader();
          generation = device_.AttachGeneration();
          changed = bootloader != bootloader_ || (device_.Attached() && generation != generation_);
        });
        if (changed) {
          bus_.Unplug(port_);
          Plug(bootloader, generation);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  }
  ~ReEnumerator() {
    stop_.store(true);
    thread_.join();
  }
  ReEnumerator(const ReEnumerator&) = delete;
  ReEnumerator& operator=(const ReEnumerator&) = delete;
  // The bus slot of the current face.
  int port() const { return port_.load(); }
  // How many faces have been plugged so far.
  int plugs() const { return plugs_.load(); }
  // Waits for a face plugged after 'seen' was read, as a technician waits for the device to show
  // up again after switching it off and on.
  bool WaitForPlugAfter(int seen,
                        std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (plugs_.load() <= seen) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

 private:
  // The new face; the device's own state was read under the bus's lock.
  void Plug(bool bootloader, std::uint32_t generation) {
    bootloader_ = bootloader;
    generation_ = generation;
    sim::UsbIdentity application, boot = sim::UsbDescriptors::BootloaderIdentity();
    if (!serial_.empty()) application.serial = boot.serial = serial_;
    port_ = bus_.Plug(
        MakeSimGadget(device_,
                      bootloader_
                          ? sim::UsbDescriptors::Bootloader(sim::MsOsStyle::MsOs20, boot)
                          : sim::UsbDescriptors::Application(sim::MsOsStyle::MsOs20, application)),
        hubPort_);
    plugs_.fetch_add(1);
  }

  MockUsbBus& bus_;
  SimDevice& device_;
  const int hubPort_;
  const std::string serial_;
  std::atomic<int> port_{-1};
  std::atomic<int> plugs_{0};
  bool bootloader_ = false;
  std::uint32_t generation_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace quorvel::testing
