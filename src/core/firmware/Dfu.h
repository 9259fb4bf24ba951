// CDfu: programs and verifies the main controller's firmware through its USB DFU 1.1 bootloader
// with the DfuSe extensions (address pointer, mass erase, block addressing), over control transfers
// of the interface the link holds while the device is in bootloader mode.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "firmware/BootloaderInterface.h"
#include "link/UsbBackend.h"
#include "time/Clock.h"

namespace quorvel {

class CUsbLink;
enum class LinkState : std::uint8_t;

inline constexpr std::size_t DfuBlockSize = 2048;
inline constexpr std::uint32_t DfuFlashBase = 0x08000000;

namespace dfu {
// Class requests (interface 0).
inline constexpr std::uint8_t kDetach = 0, kDnload = 1, kUpload = 2, kGetStatus = 3, kClrStatus = 4,
                              kGetState = 5, kAbort = 6;
inline constexpr std::uint8_t kRequestOut = 0x21, kRequestIn = 0xA1;
// DfuSe commands sent with DNLOAD and wValue 0.
inline constexpr std::uint8_t kCmdSetAddress = 0x21, kCmdErase = 0x41, kCmdLeave = 0x92;
// bState values of USB DFU 1.1.
inline constexpr std::uint8_t kAppIdle = 0, kAppDetach = 1, kIdle = 2, kDnloadSync = 3, kDnBusy = 4,
                              kDnloadIdle = 5, kManifestSync = 6, kManifest = 7,
                              kManifestWaitReset = 8, kUploadIdle = 9, kError = 10;
// bStatus values used here.
inline constexpr std::uint8_t kStatusOk = 0x00, kErrTarget = 0x01, kErrWrite = 0x03,
                              kErrErase = 0x04, kErrVerify = 0x07, kErrAddress = 0x08,
                              kErrUnknown = 0x0E, kErrStalledPkt = 0x0F, kErrProg = 0x06;
}  // namespace dfu

// The GETSTATUS answer: bStatus, bwPollTimeout (3 bytes), bState, iString.
using DfuStatus = std::array<std::uint8_t, 6>;

// The name USB DFU 1.1 gives a bStatus value ("errPROG"); "bStatus 0xNN" for others.
std::string DfuStatusName(std::uint8_t bStatus);

// The writable ranges a DfuSe memory layout announces ("@Internal Flash  /0x08000000/04*016Kg,
// 01*064Kg,07*128Kg": name, then start address and sectors as count*size unit attribute, where
// the attribute's bit 2 marks writable sectors), in address order; nothing when the text is no
// such layout.
std::optional<std::vector<FlashRange>> ParseDfuSeLayout(std::string_view text);

// Where CDfu finds its device; CUsbLink in the application, a plain device in tools and tests.
class DfuConnection {
 public:
  virtual ~DfuConnection() = default;
  virtual LinkState State() const = 0;
  // The bootloader-mode interface, or null.
  virtual UsbDevice* Device() const = 0;
};

class LinkDfuConnection final : public DfuConnection {
 public:
  explicit LinkDfuConnection(const CUsbLink& link) : link_(link) {}
  LinkState State() const override;
  UsbDevice* Device() const override;

 private:
  const CUsbLink& link_;
};

class CDfu final : public CImageProgrammer {
 public:
  explicit CDfu(DfuConnection& connection, Clock& clock = SteadyClock::Instance());

  bool Leave() override;
  bool Connect(std::uint8_t mode) override;

  // Where the flash lies when the bootloader announces no memory layout (the device catalogue).
  void SetCatalogueFlash(std::vector<FlashRange> flash) { catalogueFlash_ = std::move(flash); }
  // The memory layout the bootloader announces in its interface string, if any.
  std::optional<std::vector<FlashRange>> AnnouncedFlash();

  // The installation dialog's forms: the path as argument, the bar driven by the bytes done.
  bool ProgramWithProgress(const std::filesystem::path& path, FirmwareProgress& progress);
  bool VerifyWithProgress(const std::filesystem::path& path, FirmwareProgress& progress);

  bool ClearStatus();
  bool WaitForState(std::uint8_t state, DfuStatus& status, std::uint16_t& elapsedMs);
  bool WaitForIdle(DfuStatus& status);

  // One line per step (request, result, bState, bStatus, poll timeout, elapsed time); optional.
  void SetTrace(std::function<void(const std::string&)> trace) { trace_ = std::move(trace); }

  static constexpr std::chrono::milliseconds kTransferTimeout{5000};
  static constexpr std::uint64_t kWaitLimitMs = 1000;
  static constexpr std::uint64_t kConnectLimitMs = 10000;

 protected:
  std::vector<FlashRange> TargetFlash() override;
  WriteGeometry Geometry() const override { return {.maxChunk = DfuBlockSize, .alignment = 1}; }
  bool BeginRead() override;
  bool EraseTarget() override;
  bool WriteRange(std::uint32_t address, std::span<const std::uint8_t> bytes) override;
  bool ReadRange(std::uint32_t address, std::span<std::uint8_t> out) override;
  std::uint32_t FlashBase() const override { return DfuFlashBase; }

 private:
  UsbTransfer Control(std::uint8_t bmRequestType, std::uint8_t bRequest, std::uint16_t wValue,
                      std::span<std::uint8_t> data, std::uint16_t wIndex = 0);
  bool Wait(std::uint8_t state, DfuStatus& status);
  // Set address pointer, with the waits around it that the bootloader's state machine needs.
  void SetPointer(std::uint32_t address);
  // Makes 'address' the start of a block: the pointer's own grid inside its 64 KiB, else a new
  // pointer there. Returns the block number.
  std::uint16_t BlockFor(std::uint32_t address);
  // After a step: false (the reason named, with 'what') when the bootloader reported an error.
  bool CheckDevice(const std::string& what, std::optional<std::uint32_t> address);
  bool Gone() const { return gone_; }
  void Trace(const std::string& line) {
    if (trace_) trace_(line);
  }

  DfuConnection& connection_;
  Clock& clock_;
  std::function<void(const std::string&)> trace_;
  bool gone_ = false;  // the device went away during the current operation
  std::vector<FlashRange> catalogueFlash_;
  // The run's DFU state: the status buffer every wait shares, the pointer and the next block.
  DfuStatus status_{};
  std::uint8_t errorStatus_ = 0;  // the last bStatus other than OK a wait saw
  std::uint32_t pointer_ = 0;
  bool pointerSet_ = false;
};

}  // namespace quorvel
