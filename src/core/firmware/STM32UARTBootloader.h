// The front end's programmer: the STM32 USART bootloader protocol (AN3155) carried in id 0x03
// messages through the main controller, which passes the bytes to the front end over its UART.
// The device stays connected in application mode; while a run lasts the reader thread is stopped,
// this programmer is the link's reply target and runs the link's receive steps itself, so the
// dispatcher hands it the bridge replies on the thread that runs the operations.
//
// Beyond the device's own frames: a damaged file is refused before the first frame; the image is
// written, not the file's records: chunks of at most 128 bytes whose address and length are
// multiples of 4 (as the ROM bootloader demands), padded with 0xFF, read back in pieces of one
// reply; a reply is taken only as far as it reaches; an unplugged device or a bridge that stops
// answering ends the run.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "firmware/BootloaderInterface.h"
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
// The ROM bootloader writes whole words; 128 bytes keep the one-byte count (n + 1) from wrapping.
inline constexpr std::size_t kWriteAlignment = 4;
inline constexpr std::size_t kMaxWriteChunk = 128;
}  // namespace uart_boot

class CSTM32UARTBootloader final : public CImageProgrammer, public BridgeReplyTarget {
 public:
  explicit CSTM32UARTBootloader(CUsbLink& link, Clock& clock = SteadyClock::Instance());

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

  // From the dispatcher, inside a receive step this programmer runs.
  void OnBridgeReply(unsigned byteCount, const std::uint16_t* bytes) override;

 protected:
  std::vector<FlashRange> TargetFlash() override { return catalogueFlash_; }
  WriteGeometry Geometry() const override {
    return {uart_boot::kMaxWriteChunk, uart_boot::kWriteAlignment};
  }
  bool EraseTarget() override;
  bool WriteRange(std::uint32_t address, std::span<const std::uint8_t> bytes) override;
  bool ReadRange(std::uint32_t address, std::span<std::uint8_t> out) override;
  std::uint32_t FlashBase() const override { return uart_boot::kDefaultAddress; }

 private:
  enum class Outcome { Answered, NoReply, DeviceGone };

  // Writes one id 0x03 frame (header, then payload) to the OUT pipe; false once the device is gone.
  bool WriteFrame(std::uint16_t word0, std::uint16_t word1, const std::uint8_t* bytes,
                  std::uint16_t n);
  // One receive step (after flushing the IN pipe if asked); false when the device is gone. Never
  // spins: a step that returned at once with nothing gives the processor up for a millisecond.
  bool Step(bool flushIn);
  void ResetReply() {
    replyReceived_ = false;
    replyLength_ = 0;
  }
  bool Acknowledged() const { return replyLength_ != 0 && reply_[0] == uart_boot::kAck; }
  // Run receive steps for 'ms', forgetting what arrives (late answers to an attempt given up).
  void Drain(std::uint64_t ms);
  // Sets the failure of an operation that stopped at 'address' from the last exchange's outcome.
  bool FailAt(const std::string& doing, std::uint32_t address);

  CUsbLink& link_;
  Clock& clock_;
  std::vector<FlashRange> catalogueFlash_;

  // The last bridge reply, copied from the receive ring while the dispatcher hands it over.
  std::array<std::uint8_t, 2 * kMaxPayloadWords> reply_{};
  unsigned replyLength_ = 0;
  bool replyReceived_ = false;
  Outcome outcome_ = Outcome::Answered;
};

}  // namespace quorvel
