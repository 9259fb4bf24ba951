/*
 * Plays the device side of a DfuSe bootloader against a flash image held in memory. Control takes
 * each request; a download is only stored as pending, and the next status request answers busy and
 * then carries the operation out, so its result shows in the status request after that. Uploads
 * read the flash straight away, at the address pointer that the download commands set. Leaving, or
 * a simulated unplug, is left as an event for the owner to collect. A separate helper looks up the
 * version tag in a firmware image.
 */
#include "sim/SimDfu.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace quorvel::sim {

namespace {

// bState
constexpr std::uint8_t kIdle = 2, kDnloadSync = 3, kDnBusy = 4, kDnloadIdle = 5, kManifestSync = 6,
                       kManifest = 7, kUploadIdle = 9, kError = 10;
// bStatus
constexpr std::uint8_t kOk = 0x00, kErrTarget = 0x01, kErrProg = 0x06, kErrAddress = 0x08,
                       kErrUnknown = 0x0E, kErrStalledPkt = 0x0F;
// bRequest
constexpr std::uint8_t kDetach = 0, kDnload = 1, kUpload = 2, kGetStatus = 3, kClrStatus = 4,
                       kGetState = 5, kAbort = 6;
constexpr std::uint8_t kClassOut = 0x21, kClassIn = 0xA1;
// DfuSe commands
constexpr std::uint8_t kGetCommands = 0x00, kSetAddress = 0x21, kErase = 0x41, kLeave = 0x92;

// Lowest byte first: 00 00 01 08 gives 0x08010000.
std::uint32_t Le32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}

}  // namespace

// The flash starts erased, every byte 0xFF, so blocks can be programmed without an erase first.
SimDfuBootloader::SimDfuBootloader() : flash_(kSimFlashSize, 0xFF) {}

// Restarts the protocol only. Flash contents, fault knobs, the request log and the block count
// carry over.
void SimDfuBootloader::Reset() {
  state_ = kIdle;
  status_ = kOk;
  pointer_ = kSimFlashBase;
  pending_ = Pending::None;
  pendingData_.clear();
  event_ = Event::None;
  leaveAfterStatus_ = false;
}

// Reading the event clears it, so each one is acted on once.
SimDfuBootloader::Event SimDfuBootloader::TakeEvent() {
  const Event e = event_;
  event_ = Event::None;
  return e;
}

// A refused request also puts the device into the error state, so the host has to clear the status
// before it can download or upload again.
ControlReply SimDfuBootloader::Stall() {
  Fail(kErrStalledPkt);
  return {true, 0};
}

// Dropping the pending operation keeps a later status request from running it after the failure.
void SimDfuBootloader::Fail(std::uint8_t status) {
  state_ = kError;
  status_ = status;
  pending_ = Pending::None;
}

// The sum is taken in 64 bits, so an address near the top of the 32-bit range cannot wrap round
// and pass.
bool SimDfuBootloader::InFlash(std::uint64_t address, std::uint64_t size) const {
  return address >= kSimFlashBase && address + size <= std::uint64_t(kSimFlashBase) + kSimFlashSize;
}

ControlReply SimDfuBootloader::Control(const UsbSetupPacket& setup, std::span<std::uint8_t> data) {
  Request r{setup, {}};
  // Only host-to-device requests carry bytes worth logging; for the others the span is the buffer
  // for the reply.
  if ((setup.bmRequestType & 0x80) == 0) r.data.assign(data.begin(), data.end());
  log_.push_back(std::move(r));
  if (setup.wIndex != 0) return Stall();

  if (setup.bmRequestType == kClassIn && setup.bRequest == kGetStatus) {
    if (data.size() < 6) return Stall();
    std::uint8_t reportState = state_;
    // A stuck device reports busy with status OK whatever its state, and neither runs the pending
    // operation nor raises the leave event.
    if (faults_.stuckBusy) {
      reportState = kDnBusy;
    } else if (state_ == kDnloadSync && pending_ == Pending::Command && pendingData_.size() == 1 &&
               pendingData_[0] == kLeave) {
      // The leave request: the firmware starts as soon as this answer is out.
      pending_ = Pending::None;
      state_ = reportState = kManifest;
      leaveAfterStatus_ = true;
    } else if (state_ == kDnloadSync && pending_ != Pending::None) {
      // state_ stays in download-sync here; with nothing pending any more, the next status request
      // moves it on to download-idle, or reports the error.
      reportState = kDnBusy;  // the operation runs once this answer is out
    } else if (state_ == kDnloadSync) {
      state_ = reportState = kDnloadIdle;
    } else if (state_ == kManifestSync) {
      reportState = kManifest;
      leaveAfterStatus_ = true;
    }
    const bool busy = reportState == kDnBusy || reportState == kManifest;
    // The poll time goes out lowest byte first: 1000 ms is 0x3E8, sent as E8 03 00. It is zero
    // unless the reported state is busy or manifest.
    std::array<std::uint8_t, 3> poll = faults_.pollTimeout;
    const bool erasing = reportState == kDnBusy && pending_ == Pending::Command &&
                         pendingData_.size() == 1 && pendingData_[0] == kErase;
    if (erasing && !faults_.stuckBusy) {
      // The erase's whole time, as ST's bootloaders announce it.
      poll = {std::uint8_t(faults_.massEraseMs), std::uint8_t(faults_.massEraseMs >> 8),
              std::uint8_t(faults_.massEraseMs >> 16)};
    }
    const std::uint8_t answer[6] = {faults_.stuckBusy ? kOk : status_,
                                    busy ? poll[0] : std::uint8_t(0),
                                    busy ? poll[1] : std::uint8_t(0),
                                    busy ? poll[2] : std::uint8_t(0),
                                    reportState,
                                    0};
    std::memcpy(data.data(), answer, 6);
    if (!faults_.stuckBusy) {
      // Runs after the answer is copied, so this answer still holds the status from before the
      // operation.
      if (reportState == kDnBusy) Execute();
      if (leaveAfterStatus_) {
        leaveAfterStatus_ = false;
        event_ = Event::Leave;
      }
    }
    return {false, 6};
  }
  if (setup.bmRequestType == kClassIn && setup.bRequest == kGetState) {
    if (data.empty()) return Stall();
    data[0] = state_;
    return {false, 1};
  }
  if (setup.bmRequestType == kClassOut && setup.bRequest == kClrStatus) {
    if (state_ == kError) {
      state_ = kIdle;
      status_ = kOk;
    } else {
      Fail(kErrUnknown);
    }
    return {false, 0};
  }
  if (setup.bmRequestType == kClassOut && setup.bRequest == kAbort) {
    if (state_ == kIdle || state_ == kDnloadSync || state_ == kDnloadIdle ||
        state_ == kManifestSync || state_ == kUploadIdle) {
      state_ = kIdle;
      pending_ = Pending::None;
      return {false, 0};
    }
    return Stall();
  }
  if (setup.bmRequestType == kClassOut && setup.bRequest == kDnload) {
    // A second block is refused until a status request has brought the first one back to
    // download-idle.
    if (state_ != kIdle && state_ != kDnloadIdle) return Stall();
    if (data.size() > kSimDfuTransferSize) return Stall();
    // An empty download ends the transfer and starts manifestation, which makes sense only after
    // at least one accepted download.
    if (data.empty()) {
      if (state_ != kDnloadIdle) return Stall();
      state_ = kManifestSync;
      return {false, 0};
    }
    if (setup.wValue == 1) return Stall();
    if (setup.wValue >= 2) {
      ++blocks_;
      // The block that reaches the limit is not stored. The knob resets itself, so the unplug
      // happens once.
      if (faults_.unplugAfterBlocks && blocks_ >= *faults_.unplugAfterBlocks) {
        faults_.unplugAfterBlocks.reset();
        event_ = Event::Unplug;
        return {true, 0};
      }
    }
    // Block number 0 carries a command; 2 and up carry data, which is why the later subtraction of
    // 2 never goes negative.
    pending_ = setup.wValue == 0 ? Pending::Command : Pending::Block;
    pendingValue_ = setup.wValue;
    pendingData_.assign(data.begin(), data.end());
    state_ = kDnloadSync;
    return {false, data.size()};
  }
  if (setup.bmRequestType == kClassIn && setup.bRequest == kUpload) {
    if (state_ != kIdle && state_ != kUploadIdle) return Stall();
    return Upload(setup.wValue, data);
  }
  if (setup.bmRequestType == kClassOut && setup.bRequest == kDetach) {
    return {false, 0};  // already in DFU mode
  }
  return Stall();
}

ControlReply SimDfuBootloader::Upload(std::uint16_t wValue, std::span<std::uint8_t> data) {
  if (wValue == 0) {
    const std::uint8_t commands[] = {kGetCommands, kSetAddress, kErase, kLeave};
    const std::size_t n = std::min(data.size(), sizeof commands);
    std::memcpy(data.data(), commands, n);
    state_ = kIdle;
    return {false, n};
  }
  if (wValue == 1 || data.size() > kSimDfuTransferSize) return Stall();
  // Block 2 starts at the pointer itself, block 3 one transfer size further on.
  const std::uint64_t address = pointer_ + std::uint64_t(wValue - 2) * kSimDfuTransferSize;
  if (!InFlash(address, 1)) {
    Fail(kErrAddress);
    return {true, 0};
  }
  // Clamped at the end of flash: asking for more than the 100 bytes left returns those 100 and
  // ends the upload.
  const std::uint64_t end =
      std::min<std::uint64_t>(address + data.size(), std::uint64_t(kSimFlashBase) + kSimFlashSize);
  const std::size_t n = std::size_t(end - address);
  std::memcpy(data.data(), flash_.data() + (address - kSimFlashBase), n);
  // A short block ends the upload (DFU 1.1): back to dfuIDLE.
  state_ = n < data.size() ? kIdle : kUploadIdle;
  return {false, n};
}

void SimDfuBootloader::Execute() {
  const Pending what = pending_;
  // Cleared before running, so the same operation cannot run twice; its data stays in pendingData_
  // for the handlers.
  pending_ = Pending::None;
  if (what == Pending::Command) {
    Command();
  } else if (what == Pending::Block) {
    WriteBlock();
  }
}

void SimDfuBootloader::Command() {
  const auto& d = pendingData_;
  if (d[0] == kSetAddress && d.size() == 5) {
    pointer_ = Le32(d.data() + 1);
  } else if (d[0] == kErase && d.size() == 1) {
    std::fill(flash_.begin(), flash_.end(), 0xFF);
    busyUntilMs_ = nowMs_ + faults_.massEraseMs;
  } else if (d[0] == kErase && d.size() == 5) {
    const std::uint32_t address = Le32(d.data() + 1);
    if (!InFlash(address, 1)) return Fail(kErrAddress);
    // The division drops the remainder, so any address inside a page erases that whole page from
    // its start.
    const std::uint32_t page = (address - kSimFlashBase) / kSimFlashPage * kSimFlashPage;
    std::fill_n(flash_.begin() + page, kSimFlashPage, 0xFF);
  } else {
    return Fail(kErrTarget);
  }
  state_ = kDnloadSync;
}

// Bytes are programmed one by one, so a failure part way leaves the earlier bytes of the block
// written. A cell holding 0xF0 accepts only 0xF0 until it is erased.
void SimDfuBootloader::WriteBlock() {
  const std::uint64_t address = pointer_ + std::uint64_t(pendingValue_ - 2) * kSimDfuTransferSize;
  if (!InFlash(address, pendingData_.size())) return Fail(kErrAddress);
  std::uint8_t* cell = flash_.data() + (address - kSimFlashBase);
  for (std::size_t i = 0; i < pendingData_.size(); ++i) {
    if (faults_.programErrorAt && address + i == *faults_.programErrorAt) return Fail(kErrProg);
    // Flash bits only go from 1 to 0: a byte that is not erased takes no other value.
    if (cell[i] != 0xFF && cell[i] != pendingData_[i]) return Fail(kErrProg);
    cell[i] = pendingData_[i];
  }
  state_ = kDnloadSync;
}

// Searches the first 64 KiB for the first marker and reads the two bytes after it, high byte
// first: 01 02 gives 0x0102. Returns nothing if the marker is absent, as in erased flash, or if
// the text ends before both bytes.
std::optional<std::uint16_t> FirmwareVersionTag(std::span<const std::uint8_t> flash) {
  const std::string_view text(reinterpret_cast<const char*>(flash.data()),
                              std::min<std::size_t>(flash.size(), 0x10000));
  const std::size_t at = text.find("QVFW");
  if (at == std::string_view::npos || at + 6 > text.size()) return std::nullopt;
  return std::uint16_t(std::uint8_t(text[at + 4]) << 8 | std::uint8_t(text[at + 5]));
}

}  // namespace quorvel::sim
