#include "firmware/Dfu.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "link/UsbLink.h"

namespace quorvel {

namespace {

std::string Hex32(std::uint64_t v) {
  char s[24];
  std::snprintf(s, sizeof s, "0x%08llX", static_cast<unsigned long long>(v));
  return s;
}

// The bytes of [address, address + n) when they lie inside one segment of the image.
const std::uint8_t* ImageAt(const HexImage& image, std::uint64_t address, std::size_t n) {
  auto it = std::upper_bound(image.segments.begin(), image.segments.end(), address,
                             [](std::uint64_t a, const HexSegment& s) { return a < s.address; });
  if (it == image.segments.begin()) return nullptr;
  --it;
  if (address + n > it->end()) return nullptr;
  return it->bytes.data() + (address - it->address);
}

// True when no data of the image lie in [from, to).
bool IsHole(const HexImage& image, std::uint64_t from, std::uint64_t to) {
  auto it = std::upper_bound(image.segments.begin(), image.segments.end(), from,
                             [](std::uint64_t a, const HexSegment& s) { return a < s.end(); });
  return it == image.segments.end() || it->address >= to;
}

// The base address a type 02 or 04 record sets.
std::uint64_t BaseOf(std::uint8_t type, const std::uint8_t* data) {
  const std::uint64_t v = std::uint64_t(data[0]) << 8 | data[1];
  return type == HexExtendedLinearAddress ? v << 16 : v << 4;
}

constexpr std::uint32_t kMaxBlockNumber = 0xFFFF - 2;  // wValue = block number + 2

}  // namespace

LinkState LinkDfuConnection::State() const {
  return link_.State();
}

UsbDevice* LinkDfuConnection::Device() const {
  return link_.State() == LinkState::Bootloader ? link_.Device() : nullptr;
}

CDfu::CDfu(DfuConnection& connection, Clock& clock) : connection_(connection), clock_(clock) {}

UsbTransfer CDfu::Control(std::uint8_t bmRequestType, std::uint8_t bRequest, std::uint16_t wValue,
                          std::span<std::uint8_t> data) {
  UsbDevice* device = connection_.Device();
  if (device == nullptr) {
    gone_ = true;
    return {UsbResult::DeviceGone, 0};
  }
  const UsbSetupPacket setup{bmRequestType, bRequest, wValue, 0, std::uint16_t(data.size())};
  const UsbTransfer t = device->ControlTransfer(setup, data, kTransferTimeout);
  if (t.result == UsbResult::DeviceGone) gone_ = true;
  return t;
}

bool CDfu::ClearStatus() {
  return Control(dfu::kRequestOut, dfu::kClrStatus, 0, {}).ok();
}

bool CDfu::WaitForState(std::uint8_t state, DfuStatus& status, std::uint16_t& elapsedMs) {
  const std::uint64_t start = clock_.NowMs();
  const std::uint64_t deadline = start + kWaitLimitMs;
  for (;;) {
    DfuStatus answer = status;
    if (Control(dfu::kRequestIn, dfu::kGetStatus, 0, answer).ok()) status = answer;
    const std::uint8_t bStatus = status[0], bState = status[4];
    if (bStatus == dfu::kStatusOk && (bState == dfu::kIdle || bState == state)) {
      elapsedMs = std::uint16_t(clock_.NowMs() - start);
      return true;
    }
    if (bStatus != dfu::kStatusOk && bStatus != dfu::kErrUnknown &&
        bStatus != dfu::kErrStalledPkt) {
      char text[80];
      std::snprintf(text, sizeof text, "the bootloader reported bStatus 0x%02X in bState %u",
                    bStatus, bState);
      Note(FirmwareResult::DeviceError, text);
    }
    // A device that is gone will not come back within the wait; the run ends at once.
    if (gone_) break;
    ClearStatus();
    // Only the low byte of bwPollTimeout is honoured: the bootloader's timeouts fit in it. A zero
    // still waits 1 ms, so a device that keeps failing is not asked thousands of times a second.
    clock_.SleepMs(std::max<std::uint8_t>(status[1], 1));
    if (clock_.NowMs() >= deadline) break;
  }
  elapsedMs = std::uint16_t(clock_.NowMs() - start);
  Trace("wait for bState " + std::to_string(state) + " failed: bState " +
        std::to_string(status[4]) + ", bStatus " + std::to_string(status[0]));
  return false;
}

bool CDfu::Wait(std::uint8_t state, DfuStatus& status) {
  std::uint16_t elapsed = 0;
  return WaitForState(state, status, elapsed);
}

bool CDfu::WaitForIdle(DfuStatus& status) {
  const std::uint64_t deadline = clock_.NowMs() + kWaitLimitMs;
  for (;;) {
    DfuStatus answer = status;
    if (Control(dfu::kRequestIn, dfu::kGetStatus, 0, answer).ok()) status = answer;
    if (status[0] == dfu::kStatusOk && (status[4] == dfu::kIdle || status[4] == dfu::kDnloadIdle)) {
      return true;
    }
    if (gone_) return false;
    ClearStatus();
    clock_.SleepMs(std::max<std::uint8_t>(status[1], 1));
    if (clock_.NowMs() >= deadline) return false;
  }
}

// The state of one programming or verification run: where the address pointer stands, which
// block comes next, and the 2048-byte block being filled or compared.
class CDfu::Run {
 public:
  Run(CDfu& dfu, const HexImage& image) : dfu_(dfu), image_(image) {}

  // Set address pointer, with the waits around it that the bootloader's state machine needs.
  void SetPointer(std::uint64_t address) {
    if (!dfu_.Wait(dfu::kDnloadIdle, status_)) {
      dfu_.ClearStatus();
      dfu_.Wait(dfu::kDnloadIdle, status_);
    }
    std::uint8_t cmd[5] = {dfu::kCmdSetAddress, std::uint8_t(address), std::uint8_t(address >> 8),
                           std::uint8_t(address >> 16), std::uint8_t(address >> 24)};
    dfu_.Control(dfu::kRequestOut, dfu::kDnload, 0, cmd);
    dfu_.Wait(dfu::kDnBusy, status_);
    dfu_.Wait(dfu::kDnloadIdle, status_);
    pointer_ = address;
    pointerSet_ = true;
    block_ = 0;
    fill_ = 0;
  }

  // --- programming

  void Begin() {
    dfu_.ClearStatus();
    dfu_.Wait(dfu::kIdle, status_);
    std::uint8_t erase = dfu::kCmdErase;
    dfu_.Control(dfu::kRequestOut, dfu::kDnload, 0, {&erase, 1});
    dfu_.Wait(dfu::kDnBusy, status_);
    dfu_.Wait(dfu::kDnloadIdle, status_);
  }

  void SendBlock() {
    const std::uint64_t at = pointer_ + std::uint64_t(block_) * DfuBlockSize;
    dfu_.Control(dfu::kRequestOut, dfu::kDnload, std::uint16_t(block_ + 2),
                 {buffer_.data(), fill_});
    const bool clean = dfu_.lastResult_ == FirmwareResult::Ok;
    dfu_.Wait(dfu::kDnBusy, status_);
    dfu_.Wait(dfu::kDnloadIdle, status_);
    if (clean && dfu_.lastResult_ == FirmwareResult::DeviceError) {
      dfu_.lastDetail_ += " after the block for " + Hex32(at);
    }
  }

  // A partly filled block goes out as it is (end of file, a new address record, a jump).
  void FlushPartial() {
    if (fill_ > 0) SendBlock();
  }

  void Place(std::uint64_t address, const std::uint8_t* data, std::size_t n) {
    while (n > 0) {
      if (fill_ > 0) {
        const std::uint64_t start = pointer_ + std::uint64_t(block_) * DfuBlockSize;
        const std::uint64_t filled = start + fill_;
        if (address > filled && address < start + DfuBlockSize && IsHole(image_, filled, address)) {
          // A hole inside the block: erased flash reads 0xFF, so 0xFF is what the block carries.
          std::memset(buffer_.data() + fill_, 0xFF, std::size_t(address - filled));
          fill_ = std::size_t(address - start);
        } else if (address != filled) {
          SendBlock();
          ++block_;
          fill_ = 0;
        }
      }
      if (fill_ == 0) PositionFor(address);
      const std::size_t m = std::min(n, DfuBlockSize - fill_);
      std::memcpy(buffer_.data() + fill_, data, m);
      fill_ += m;
      address += m;
      data += m;
      n -= m;
      if (fill_ == DfuBlockSize) {
        SendBlock();
        ++block_;
        fill_ = 0;
      }
    }
  }

  // --- verification

  void BeginVerify() {
    dfu_.ClearStatus();
    dfu_.Wait(dfu::kUploadIdle, status_);
  }

  void ReadNext() {
    dfu_.Wait(dfu::kUploadIdle, status_);
    readStart_ = pointer_ + std::uint64_t(block_) * DfuBlockSize;
    const UsbTransfer t = dfu_.Control(dfu::kRequestIn, dfu::kUpload, std::uint16_t(block_ + 2),
                                       {buffer_.data(), DfuBlockSize});
    ++block_;
    if (!t.ok()) dfu_.Wait(dfu::kUploadIdle, status_);
    have_ = t.ok() ? t.transferred : 0;
    read_ = true;
    fill_ = 0;
  }

  // False at the first byte that differs or cannot be read; the reason is set.
  bool Compare(std::uint64_t address, const std::uint8_t* data, std::size_t n) {
    while (n > 0) {
      if (read_ && address >= readStart_ + fill_ && address < readStart_ + DfuBlockSize) {
        fill_ = std::size_t(address - readStart_);
      } else {
        const std::uint64_t next = pointer_ + std::uint64_t(block_) * DfuBlockSize;
        if (pointerSet_ && address >= next &&
            (address - pointer_) / DfuBlockSize <= kMaxBlockNumber) {
          block_ = std::uint32_t((address - pointer_) / DfuBlockSize);
        } else {
          SetPointer(address);
        }
        ReadNext();
        fill_ = std::size_t(address - readStart_);
      }
      const std::size_t m = std::min(n, DfuBlockSize - fill_);
      if (fill_ + m > have_) {
        return dfu_.Fail(dfu_.gone_ ? FirmwareResult::DeviceGone : FirmwareResult::TransferFailed,
                         "the bootloader did not return the memory at " + Hex32(address));
      }
      for (std::size_t i = 0; i < m; ++i) {
        if (buffer_[fill_ + i] != data[i]) {
          char text[120];
          std::snprintf(text, sizeof text, "at %s the device holds 0x%02X, the file 0x%02X",
                        Hex32(address + i).c_str(), buffer_[fill_ + i], data[i]);
          return dfu_.Fail(FirmwareResult::VerifyMismatch, text);
        }
      }
      fill_ += m;
      address += m;
      data += m;
      n -= m;
      if (fill_ >= DfuBlockSize) ReadNext();
    }
    return true;
  }

  void NewBase() {
    block_ = 0;
    fill_ = 0;
  }

 private:
  // Where the next block starts: the block the address begins when it lies on the pointer's
  // 2048-byte grid ahead, else a new address pointer at the address itself.
  void PositionFor(std::uint64_t address) {
    if (pointerSet_ && address >= pointer_ + std::uint64_t(block_) * DfuBlockSize &&
        (address - pointer_) % DfuBlockSize == 0 &&
        (address - pointer_) / DfuBlockSize <= kMaxBlockNumber) {
      block_ = std::uint32_t((address - pointer_) / DfuBlockSize);
      return;
    }
    SetPointer(address);
  }

  CDfu& dfu_;
  const HexImage& image_;
  DfuStatus status_{};
  std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(DfuBlockSize);
  std::uint64_t pointer_ = 0;
  bool pointerSet_ = false;
  std::uint32_t block_ = 0;
  std::size_t fill_ = 0;  // programming: bytes in the block; verification: compare position
  // Verification: the block in the buffer.
  std::uint64_t readStart_ = 0;
  std::size_t have_ = 0;
  bool read_ = false;
};

bool CDfu::Program() {
  return RunProgram(firmwarePath_, nullptr);
}
bool CDfu::Verify() {
  return RunVerify(firmwarePath_, nullptr);
}

bool CDfu::ProgramWithProgress(const std::filesystem::path& path, FirmwareProgress& progress) {
  return RunProgram(path, &progress);
}
bool CDfu::VerifyWithProgress(const std::filesystem::path& path, FirmwareProgress& progress) {
  return RunVerify(path, &progress);
}

bool CDfu::RunProgram(const std::filesystem::path& path, FirmwareProgress* progress) {
  ResetResult();
  gone_ = false;
  if (progress == nullptr) recordCounter_.store(0, std::memory_order_relaxed);
  // The whole file is checked before the erase: a damaged file must not leave a half-written
  // device behind.
  HexImage image;
  if (!CheckFile(path, image)) return false;
  if (hexFile_.Open(path) != 0) return Fail(FirmwareResult::CannotOpenFile, path.string());
  hexFile_.SetSkipBlankLines(true);
  if (progress != nullptr) {
    progress->SetRange(0, hexFile_.CountLines());
    progress->SetStep(1);
  }

  Run run(*this, image);
  run.Begin();
  std::uint64_t base = 0;
  const std::uint8_t* data = nullptr;
  std::uint8_t count = 0, type = 0;
  std::uint16_t offset = 0;
  bool changed = false;
  while (!gone_ && hexFile_.ReadRecord(data, count, type, offset) == HexOk) {
    if (type == HexData) {
      const std::uint64_t address = base + offset;
      const std::uint8_t* checked = ImageAt(image, address, count);
      if (count > 0 && (checked == nullptr || std::memcmp(checked, data, count) != 0)) {
        changed = true;
        break;
      }
      run.Place(address, data, count);
    } else if (type == HexEndOfFileRecord) {
      run.FlushPartial();
      run.NewBase();
    } else if (type == HexExtendedLinearAddress || type == HexExtendedSegmentAddress) {
      run.FlushPartial();
      run.NewBase();
      base = BaseOf(type, data);
      run.SetPointer(base);
    }
    if (progress != nullptr) {
      progress->StepIt();
    } else {
      recordCounter_.fetch_add(1, std::memory_order_relaxed);
    }
    if (type == HexEndOfFileRecord) break;
  }
  hexFile_.Close();
  if (progress == nullptr) recordCounter_.store(0, std::memory_order_relaxed);
  if (changed) {
    return Fail(FirmwareResult::DamagedFile, "line " + std::to_string(hexFile_.lineNumber()) +
                                                 ": the file changed while it was being written");
  }
  if (gone_) return Fail(FirmwareResult::DeviceGone, "the device went away while programming");
  return true;
}

bool CDfu::RunVerify(const std::filesystem::path& path, FirmwareProgress* progress) {
  ResetResult();
  gone_ = false;
  HexImage image;
  if (!CheckFile(path, image)) return false;
  if (hexFile_.Open(path) != 0) return Fail(FirmwareResult::CannotOpenFile, path.string());
  hexFile_.SetSkipBlankLines(true);
  if (progress != nullptr) {
    progress->SetRange(0, hexFile_.CountLines());
    progress->SetStep(1);
    progress->SetPos(0);
  }

  Run run(*this, image);
  run.BeginVerify();
  std::uint64_t base = 0;
  const std::uint8_t* data = nullptr;
  std::uint8_t count = 0, type = 0;
  std::uint16_t offset = 0;
  bool ok = true;
  while (hexFile_.ReadRecord(data, count, type, offset) == HexOk) {
    if (type == HexData) {
      ok = run.Compare(base + offset, data, count);
    } else if (type == HexExtendedLinearAddress || type == HexExtendedSegmentAddress) {
      base = BaseOf(type, data);
      run.SetPointer(base);
      run.ReadNext();
    }
    if (!ok || gone_) break;
    if (progress != nullptr) {
      progress->StepIt();
    } else {
      recordCounter_.fetch_add(1, std::memory_order_relaxed);
    }
    if (type == HexEndOfFileRecord) break;
  }
  hexFile_.Close();
  if (!ok) return false;
  if (gone_) return Fail(FirmwareResult::DeviceGone, "the device went away while verifying");
  if (progress == nullptr) recordCounter_.store(0, std::memory_order_relaxed);
  return true;
}

bool CDfu::Leave() {
  ResetResult();
  gone_ = false;
  DfuStatus status{};
  ClearStatus();
  WaitForIdle(status);
  std::uint8_t cmd[5] = {dfu::kCmdSetAddress, std::uint8_t(DfuFlashBase),
                         std::uint8_t(DfuFlashBase >> 8), std::uint8_t(DfuFlashBase >> 16),
                         std::uint8_t(DfuFlashBase >> 24)};
  Control(dfu::kRequestOut, dfu::kDnload, 0, cmd);
  Wait(dfu::kDnBusy, status);
  Wait(dfu::kDnloadIdle, status);
  std::uint8_t leave = dfu::kCmdLeave;
  Control(dfu::kRequestOut, dfu::kDnload, 0, {&leave, 1});
  Wait(dfu::kManifest, status);
  return true;
}

bool CDfu::Connect(std::uint8_t mode) {
  ResetResult();
  const std::uint64_t start = clock_.NowMs();
  while (std::uint8_t(connection_.State()) != mode) {
    clock_.SleepMs(1000);
    if (clock_.NowMs() - start >= kConnectLimitMs) {
      return Fail(FirmwareResult::NoBootloader, "the bootloader did not appear within 10 s");
    }
  }
  return true;
}

}  // namespace quorvel
