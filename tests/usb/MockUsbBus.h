// A usbfs adapter for tests: device models appear as real USB devices to the unchanged libusb of
// this process, through umockdev. Each plugged device gets a sysfs entry (descriptors, bus and
// device number, speed) and a device node whose ioctls (SUBMITURB, REAPURBNDELAY, DISCARDURB,
// claim and release, ...) are answered here from the model. Unplug behaves as the kernel does:
// URBs in flight come back with -ESHUTDOWN, then every call fails with ENODEV.
//
// The process must run under the umockdev preload library: call RunUnderUmockdev from main().
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "link/UsbBackend.h"
#include "sim/UsbDescriptors.h"

namespace quorvel {
class SimDevice;
}

namespace quorvel::testing {

// What a plugged device does. Called from umockdev's worker thread, one call at a time.
class UsbGadget {
 public:
  virtual ~UsbGadget() = default;
  virtual const sim::UsbDescriptors& Descriptors() const = 0;
  virtual void InterruptOut(std::uint8_t endpoint, std::span<const std::uint8_t> data) = 0;
  // The next IN packet, 0 when none is ready.
  virtual std::size_t InterruptIn(std::uint8_t endpoint, std::span<std::uint8_t> packet) = 0;
  // A request the descriptors do not answer (DFU class requests, other vendor requests).
  virtual std::optional<sim::ControlReply> Control(const UsbSetupPacket&, std::span<std::uint8_t>) {
    return std::nullopt;
  }
  // False once the device detached by itself; a handle from an older generation is gone too.
  virtual bool Attached() const { return true; }
  virtual std::uint32_t Generation() const { return 1; }
  // False: control requests (descriptors included) are taken and never answered.
  virtual bool AnswersControlRequests() const { return true; }
  // How much longer the device holds control requests (a flash operation under way); they are
  // answered once it is 0.
  virtual std::uint64_t ControlBusyMs() const { return 0; }
  // False: a discarded request is not handed back either (a broken host controller).
  virtual bool HonoursDiscard() const { return true; }
};

// A device that is not ours and never answers a control request: its descriptors show a
// vendor-class interface (so it is a candidate to ask), its VID:PID is 1209:0009.
class SilentGadget final : public UsbGadget {
 public:
  static constexpr std::uint16_t kProductId = 0x0009;
  explicit SilentGadget(bool honoursDiscard = true);
  const sim::UsbDescriptors& Descriptors() const override { return descriptors_; }
  void InterruptOut(std::uint8_t, std::span<const std::uint8_t>) override {}
  std::size_t InterruptIn(std::uint8_t, std::span<std::uint8_t>) override { return 0; }
  std::optional<sim::ControlReply> Control(const UsbSetupPacket&,
                                           std::span<std::uint8_t>) override {
    requests_.fetch_add(1);
    return std::nullopt;
  }
  bool AnswersControlRequests() const override { return false; }
  bool HonoursDiscard() const override { return honoursDiscard_; }
  // Control requests sent to it so far.
  int ControlRequests() const { return requests_.load(); }

 private:
  sim::UsbDescriptors descriptors_;
  bool honoursDiscard_;
  std::atomic<int> requests_{0};
};

// A SimDevice on the interrupt pipes with the given descriptors.
std::shared_ptr<UsbGadget> MakeSimGadget(SimDevice& device, sim::UsbDescriptors descriptors);

// Re-executes the program under libumockdev-preload (sanitizer runtimes kept first) unless it
// already runs there. Returns false if that is impossible; the caller then skips the USB tests.
bool RunUnderUmockdev(int argc, char** argv);
bool UnderUmockdev();

class MockUsbBus {
 public:
  MockUsbBus();
  ~MockUsbBus();
  MockUsbBus(const MockUsbBus&) = delete;
  MockUsbBus& operator=(const MockUsbBus&) = delete;

  // Attaches the gadget at the next free address of bus 1; returns its slot (for Unplug). With
  // 'hubPort' it sits at that port of the root hub (port path "1-<hubPort>") whatever its address,
  // as a device that re-enumerates keeps its port; otherwise its port number is its address.
  int Plug(std::shared_ptr<UsbGadget> gadget, int hubPort = 0);
  // "1-<port>", as udev and lsusb -t name the device's place.
  std::string PortPath(int slot) const;
  // Pulls the cable: in-flight URBs fail, the node and sysfs entry disappear.
  void Unplug(int port);
  // Leaves the device visible but its node unopenable (mode 0), as a root-owned 0664 node is for
  // an ordinary user; root itself is refused only inside WithoutDacOverride.
  void DenyAccess(int port);
  std::string DevNode(int port) const;
  // Runs 'f' while the device's ioctls wait: a model is not thread-safe, so tests change it here.
  void WithDeviceLocked(int port, const std::function<void()>& f);
  // Ioctls served so far (for the benchmark's sanity check).
  std::uint64_t IoctlCount() const;
  // Reaps so far that found an IN read of the device waiting with nothing to hand back; a test
  // that needs a reader blocked in a read waits for this to grow rather than for time to pass.
  std::uint64_t WaitingReads(int port);
  // True once WaitingReads(port) exceeds 'after' (false only for a reader that never reads).
  bool WaitForWaitingRead(int port, std::uint64_t after = 0);
  // Completes (stalled) the control requests a SilentGadget has been holding, discarded or not.
  void HandBackControlRequests(int port);

  struct Impl;  // opaque: keeps umockdev out of this header

 private:
  std::unique_ptr<Impl> impl_;
};

// Runs 'f' with the file-permission override capabilities dropped on this thread (root otherwise
// opens any node), then restores them.
template <typename F>
auto WithoutDacOverride(F f) -> decltype(f());
bool DropDacOverride();
void RestoreDacOverride();

template <typename F>
auto WithoutDacOverride(F f) -> decltype(f()) {
  DropDacOverride();
  struct Restore {
    ~Restore() { RestoreDacOverride(); }
  } restore;
  return f();
}

}  // namespace quorvel::testing
