// The main controller's USB bootloader as a plain model: USB DFU 1.1 with the DfuSe extensions on
// control requests to interface 0, over a flash that must be erased before it is written.
//
// Requests: DNLOAD (wValue 0: a DfuSe command; wValue >= 2: block wValue - 2 at the address
// pointer), UPLOAD (wValue 0: the command list; wValue >= 2: a block), GETSTATUS, CLRSTATUS,
// GETSTATE, ABORT. DfuSe commands: 0x21 + address (set address pointer), 0x41 alone (mass erase),
// 0x41 + address (erase the page holding it), 0x92 (leave: start the firmware). A zero-length
// DNLOAD in dfuDNLOAD-IDLE leaves too, as standard DFU hosts end a download.
//
// As the device's DfuSe firmware does it: the first GETSTATUS after a DNLOAD answers dfuDNBUSY
// with the poll timeout and the operation runs after that answer; the next GETSTATUS then finds
// dfuDNLOAD-IDLE, or dfuERROR with the failure's bStatus. CLRSTATUS outside dfuERROR puts the
// device into dfuERROR (errUNKNOWN); a request the state does not allow stalls and does the same
// (errSTALLEDPKT).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "link/UsbBackend.h"
#include "sim/UsbDescriptors.h"

namespace quorvel::sim {

inline constexpr std::uint32_t kSimFlashBase = 0x08000000;
inline constexpr std::uint32_t kSimFlashPage = 2048;
inline constexpr std::uint32_t kSimFlashSize = 128 * kSimFlashPage;  // kSimDfuFlashLayout
inline constexpr std::size_t kSimDfuTransferSize = 2048;

struct DfuFaults {
  // A block download that reaches this address stops there with errPROG.
  std::optional<std::uint32_t> programErrorAt;
  // Every GETSTATUS answers bState dfuDNBUSY (a bootloader hung in a flash operation).
  bool stuckBusy = false;
  // bwPollTimeout sent with dfuDNBUSY, least significant byte first.
  std::array<std::uint8_t, 3> pollTimeout{5, 0, 0};
  // The device is unplugged when this many block downloads have arrived.
  std::optional<unsigned> unplugAfterBlocks;
  // How long a mass erase takes; an STM32F4 needs about 8 s for 1 MiB, so 2 s for this 256 KiB.
  // It is announced in bwPollTimeout, and no control request is answered until it is done.
  std::uint32_t massEraseMs = 2000;
};

class SimDfuBootloader {
 public:
  enum class Event { None, Leave, Unplug };

  struct Request {
    UsbSetupPacket setup;
    std::vector<std::uint8_t> data;  // OUT data stage
  };

  SimDfuBootloader();

  // A class request to the DFU interface. 'data' holds the OUT data stage or receives the IN one.
  ControlReply Control(const UsbSetupPacket& setup, std::span<std::uint8_t> data);
  // What the last request asks of the device around the model: re-enumerate into the firmware, or
  // vanish. Reading clears it.
  Event TakeEvent();
  // Entering bootloader mode: dfuIDLE, status OK, pointer at the flash base; the flash is kept.
  void Reset();
  // The device's time, for operations that take a while.
  void SetNow(std::uint64_t nowMs) { nowMs_ = nowMs; }
  // Until when a flash operation holds every request (the adapter waits before it asks).
  std::uint64_t BusyUntilMs() const { return busyUntilMs_; }

  std::uint8_t State() const { return state_; }
  std::uint8_t Status() const { return status_; }
  std::uint32_t Pointer() const { return pointer_; }
  const std::vector<std::uint8_t>& Flash() const { return flash_; }
  std::vector<std::uint8_t>& FlashForTest() { return flash_; }
  DfuFaults& Faults() { return faults_; }
  // Every request since the last ClearLog, GETSTATUS and GETSTATE included.
  const std::vector<Request>& Log() const { return log_; }
  void ClearLog() { log_.clear(); }
  unsigned BlocksWritten() const { return blocks_; }

 private:
  enum class Pending { None, Command, Block };

  ControlReply Stall();
  void Fail(std::uint8_t status);
  void Execute();
  void Command();
  void WriteBlock();
  ControlReply Upload(std::uint16_t wValue, std::span<std::uint8_t> data);
  bool InFlash(std::uint64_t address, std::uint64_t size) const;

  std::vector<std::uint8_t> flash_;
  DfuFaults faults_;
  std::vector<Request> log_;
  std::uint8_t state_ = 2;
  std::uint8_t status_ = 0;
  std::uint32_t pointer_ = kSimFlashBase;
  Pending pending_ = Pending::None;
  std::uint16_t pendingValue_ = 0;
  std::vector<std::uint8_t> pendingData_;
  Event event_ = Event::None;
  bool leaveAfterStatus_ = false;
  unsigned blocks_ = 0;
  std::uint64_t nowMs_ = 0;
  std::uint64_t busyUntilMs_ = 0;
};

// The firmware version a flash image carries: the tag "QVFW" followed by the major and the minor
// number, anywhere in its first 64 KiB; nothing when the image has no tag.
std::optional<std::uint16_t> FirmwareVersionTag(std::span<const std::uint8_t> flash);

}  // namespace quorvel::sim
