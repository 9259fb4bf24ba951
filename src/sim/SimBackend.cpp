/*
 * Lets opened USB handles talk to one simulated device held in a shared, mutex-guarded block. Open
 * ties a handle to the device's present attach generation and to one interface. A transfer then
 * takes the lock, advances the device to the clock's time, checks that the generation still holds
 * and only then moves bytes. Handles share ownership of the block and so may outlive the backend,
 * but the clock is held by reference and must outlive them all.
 */
#include "sim/SimBackend.h"

#include <array>

#include "sim/UsbDescriptors.h"

namespace quorvel {

namespace {

constexpr std::uint8_t kFullSpeed = 2;
constexpr std::uint64_t kReadPollMs = 1;  // the interrupt endpoint's interval

// One opened interface. Handles share the device and its mutex, while each has a cancel flag of
// its own.
class SimUsbDevice final : public UsbDevice {
 public:
  SimUsbDevice(std::shared_ptr<SimBackend::Shared> shared, Clock& clock, std::uint32_t generation,
               bool bootloader)
      : shared_(std::move(shared)),
        clock_(clock),
        generation_(generation),
        bootloader_(bootloader) {}

  std::uint8_t DeviceSpeed() const override { return kFullSpeed; }
  std::vector<PipeInfo> Pipes() const override {
    if (bootloader_) return {};
    return {{kSimInPipe, PipeType::Interrupt, kSimMaxPacket},
            {kSimOutPipe, PipeType::Interrupt, kSimMaxPacket}};
  }

  // Polls the device until it yields bytes, disappears, or the read is cancelled or timed out. A
  // zero or negative timeout still looks once. The lock is released before each sleep, so a write
  // from another thread can get in between two polls.
  UsbTransfer ReadPipe(std::uint8_t pipeId, std::span<std::uint8_t> buffer,
                       std::chrono::milliseconds timeout) override {
    if (pipeId != kSimInPipe || bootloader_) return {UsbResult::Stall, 0};
    const std::uint64_t start = clock_.NowMs();
    const auto limit = static_cast<std::uint64_t>(std::max<std::int64_t>(0, timeout.count()));
    for (;;) {
      {
        std::lock_guard lock(shared_->mutex);
        SimDevice& d = *shared_->device;
        d.AdvanceTo(clock_.NowMs());
        // Checked after AdvanceTo, because advancing the time can itself carry out a scheduled
        // unplug.
        if (Gone(d)) return {UsbResult::DeviceGone, 0};
        const std::size_t n = d.InterruptIn(buffer);
        if (n > 0) return {UsbResult::Ok, n};
      }
      // The exchange uses the cancel up, so it ends one read only. With no read pending it stays
      // set and ends the next read that finds nothing; data that is ready goes first.
      if (cancelled_.exchange(false)) return {UsbResult::Timeout, 0};
      // With a limit of 5 ms and a start at 1000, the last look is at 1005, after which the
      // difference 5 >= 5 ends the read.
      if (clock_.NowMs() - start >= limit) return {UsbResult::Timeout, 0};
      clock_.SleepMs(kReadPollMs);
    }
  }

  UsbTransfer WritePipe(std::uint8_t pipeId, std::span<const std::uint8_t> data,
                        std::chrono::milliseconds) override {
    if (pipeId != kSimOutPipe || bootloader_) return {UsbResult::Stall, 0};
    std::lock_guard lock(shared_->mutex);
    SimDevice& d = *shared_->device;
    d.AdvanceTo(clock_.NowMs());
    if (Gone(d)) return {UsbResult::DeviceGone, 0};
    d.InterruptOut(data);
    return {UsbResult::Ok, data.size()};
  }

  UsbResult FlushPipe(std::uint8_t pipeId) override {
    if (pipeId != kSimInPipe && pipeId != kSimOutPipe) return UsbResult::Stall;
    std::lock_guard lock(shared_->mutex);
    return Gone(*shared_->device) ? UsbResult::DeviceGone : UsbResult::Ok;
  }

  UsbTransfer ControlTransfer(const UsbSetupPacket& setup, std::span<std::uint8_t> data,
                              std::chrono::milliseconds) override {
    if (!bootloader_) return {UsbResult::NotSupported, 0};
    std::lock_guard lock(shared_->mutex);
    SimDevice& d = *shared_->device;
    d.AdvanceTo(clock_.NowMs());
    if (Gone(d)) return {UsbResult::DeviceGone, 0};
    // The device sees no more than the smaller of the buffer and wLength: a 64-byte buffer with
    // wLength 18 is passed on as 18 bytes.
    const auto reply =
        d.BootloaderControl(setup, data.first(std::min<std::size_t>(data.size(), setup.wLength)));
    if (!reply) return {UsbResult::DeviceGone, 0};
    // A request that made the device leave the bus (unplug knob) never completes.
    if (Gone(d) && reply->stall) return {UsbResult::DeviceGone, 0};
    if (reply->stall) return {UsbResult::Stall, 0};
    return {UsbResult::Ok, reply->length};
  }

  void CancelPendingReads() override { cancelled_.store(true); }

 private:
  // A handle outlives neither an unplug nor a re-enumeration (power cycle).
  bool Gone(const SimDevice& d) const {
    // The generation also changes on each move between application and bootloader, so a handle of
    // one interface cannot reach the other.
    return !d.Attached() || d.AttachGeneration() != generation_;
  }

  std::shared_ptr<SimBackend::Shared> shared_;
  Clock& clock_;
  const std::uint32_t generation_;
  const bool bootloader_;
  std::atomic<bool> cancelled_{false};
};

}  // namespace

SimBackend::SimBackend(SimFamily family, Clock& clock, const SimOptions& options)
    : SimBackend(MakeSimDevice(family, clock, options), clock) {}

SimBackend::SimBackend(std::unique_ptr<SimDevice> device, Clock& clock)
    : shared_(std::make_shared<Shared>()), clock_(clock) {
  shared_->device = std::move(device);
}

SimBackend::~SimBackend() = default;

UsbOpenResult SimBackend::Open(UsbInterface which) {
  UsbOpenResult result;
  std::lock_guard lock(shared_->mutex);
  SimDevice& d = *shared_->device;
  d.AdvanceTo(clock_.NowMs());
  if (!d.Attached()) return result;
  const bool bootloader = which == UsbInterface::Bootloader;
  // The device shows one interface at a time; asking for the other yields a result without a
  // device, just as when it is unplugged.
  if (d.InBootloader() != bootloader) return result;
  result.device = std::make_unique<SimUsbDevice>(shared_, clock_, d.AttachGeneration(), bootloader);
  result.status = UsbResult::Ok;
  // What quorvelctl --simulate names as port and serial, so both front ends record the same.
  result.portPath = std::string("sim-") + SimFamilyKey(d.Family());
  result.usbSerial = sim::UsbIdentity().serial;
  return result;
}

}  // namespace quorvel
