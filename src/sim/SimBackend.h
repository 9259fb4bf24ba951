// An in-process UsbBackend that hands out a simulated device, so that the link, the dispatcher and
// the GUI run unchanged without hardware. Application interface: interrupt IN pipe 0x81 and OUT
// pipe 0x01, 64-byte packets; bootloader interface (while the device is in its bootloader):
// control transfers only.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "link/UsbBackend.h"
#include "sim/SimDevice.h"
#include "time/Clock.h"

namespace quorvel {

inline constexpr std::uint8_t kSimInPipe = 0x81;
inline constexpr std::uint8_t kSimOutPipe = 0x01;
inline constexpr std::uint16_t kSimMaxPacket = 64;

class SimBackend final : public UsbBackend {
 public:
  // With a ManualClock a read that finds nothing ready moves the clock on (through SleepMs) rather
  // than blocking, so a test never waits for real time.
  SimBackend(SimFamily family, Clock& clock, const SimOptions& options = {});
  // 'device' must have been made with the same clock.
  SimBackend(std::unique_ptr<SimDevice> device, Clock& clock);
  ~SimBackend() override;

  UsbOpenResult Open(UsbInterface which) override;

  // Runs f(SimDevice&) under the lock that the opened handles use; for tests and fault knobs.
  template <class F>
  decltype(auto) WithDevice(F&& f) {
    std::lock_guard lock(shared_->mutex);
    return f(*shared_->device);
  }

  struct Shared {
    std::mutex mutex;  // guards device: every handle and WithDevice take it for each call
    std::unique_ptr<SimDevice> device;
  };

 private:
  std::shared_ptr<Shared> shared_;
  Clock& clock_;
};

}  // namespace quorvel
