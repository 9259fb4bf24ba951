// The front end's programmer: the STM32 USART bootloader protocol (AN3155) over a UartPort; the
// front end is reached through the main controller's bridge (BridgePort), which passes the bytes to
// it over its UART. The device stays connected in application mode.
//
// Beyond the device's own frames: a damaged file is refused before the first frame; the image is
// written, not the file's records: chunks of at most 252 bytes whose address and length are
// multiples of 4 (as the ROM bootloader demands), padded with 0xFF, read back in pieces of one
// reply; a reply is taken only as far as it reaches; an unplugged device or a bridge that stops
// answering ends the run.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "firmware/BootloaderInterface.h"
#include "firmware/BridgePort.h"
#include "firmware/UartPort.h"
#include "link/UsbLink.h"
#include "time/Clock.h"

namespace quorvel {

namespace uart_boot {
inline constexpr std::uint8_t kAck = 0x79;
// Where records before any extended address go, and where Leave starts the firmware.
inline constexpr std::uint32_t kDefaultAddress = 0x08000000;
// Time limits: 1 ms per byte on top of a base for the bridge's round trip.
inline constexpr std::uint64_t kExchangeBaseMs = 201;
inline constexpr std::uint64_t kReadBaseMs = 203;
inline constexpr std::uint64_t kReadPollMs = 40;
inline constexpr std::uint64_t kConnectWaitMs = 500;
inline constexpr int kSyncAttempts = 4;
// Longest frame the bridge takes in one message, and most data bytes one reply carries beside the
// acknowledgement (a message holds 32 words: header and 60 bytes).
inline constexpr std::uint16_t kMaxExchangeBytes = 256;
inline constexpr std::uint8_t kMaxReadPiece = 59;
// The ROM bootloader writes whole words; 252 is the longest such write whose one-byte count
// (n + 1) does not wrap. Every write costs four round trips through the bridge, so fewer is faster.
inline constexpr std::size_t kWriteAlignment = 4;
inline constexpr std::size_t kMaxWriteChunk = 252;
}  // namespace uart_boot

class CSTM32UARTBootloader final : public CImageProgrammer {
 public:
  // Through the device's bridge: a BridgePort of its own, which the link hands the replies.
  explicit CSTM32UARTBootloader(CUsbLink& link, Clock& clock = SteadyClock::Instance());
  // Through any line to the bootloader.
  CSTM32UARTBootloader(UartPort& port, Clock& clock);

  // The bridge port that must be the link's reply target while a run lasts; null on another port.
  BridgePort* Bridge() { return bridge_.get(); }

  // The front end's flash as the device catalogue gives it; nothing known when empty.
  void SetCatalogueFlash(std::vector<FlashRange> flash) { catalogueFlash_ = std::move(flash); }

  bool Leave() override;
  // The mode is not used: the front end is reached through the application-mode connection.
  bool Connect(std::uint8_t mode) override;

  // Sends 1..256 bytes to the front end; true when its answer starts with the acknowledgement.
  bool Exchange(const std::uint8_t* bytes, std::uint16_t n);
  // 'data' has room for n + 1 bytes: byte n is overwritten with the checksum.
  bool WriteMemory(std::uint32_t address, std::uint8_t n, std::uint8_t* data);
  // Reads n bytes (at most what one reply carries: kMaxReadPiece) into 'out'.
  bool ReadMemory(std::uint32_t address, std::uint8_t n, std::uint8_t* out);
  static std::uint8_t XorChecksum(std::uint16_t n, const std::uint8_t* bytes);

 protected:
  std::vector<FlashRange> TargetFlash() override { return catalogueFlash_; }
  WriteGeometry Geometry() const override {
    return {.maxChunk = uart_boot::kMaxWriteChunk,
            .alignment = uart_boot::kWriteAlignment,
            .maxRead = uart_boot::kMaxReadPiece};
  }
  bool EraseTarget() override;
  bool WriteRange(std::uint32_t address, std::span<const std::uint8_t> bytes) override;
  bool ReadRange(std::uint32_t address, std::span<std::uint8_t> out) override;
  std::uint32_t FlashBase() const override { return uart_boot::kDefaultAddress; }

 private:
  using Outcome = UartPort::Outcome;

  bool Acknowledged() const {
    const auto reply = port_.Reply();
    return !reply.empty() && reply[0] == uart_boot::kAck;
  }
  // Sets the failure of an operation that stopped at 'address' from the last exchange's outcome.
  bool FailAt(const std::string& doing, std::uint32_t address);

  std::unique_ptr<BridgePort> bridge_;  // when built on the link
  UartPort& port_;
  Clock& clock_;
  std::vector<FlashRange> catalogueFlash_;
  Outcome outcome_ = Outcome::Answered;
};

}  // namespace quorvel
