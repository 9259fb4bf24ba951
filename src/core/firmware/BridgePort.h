// The front end's UART as the main controller's bridge carries it: each send is one id 0x03
// frame, each answer the bridge reply the dispatcher hands over. While a run lasts the reader
// thread is stopped, this port is the link's reply target and runs the link's receive steps
// itself, on the thread that runs the operations.
#pragma once

#include <array>
#include <cstdint>

#include "firmware/UartPort.h"
#include "link/UsbLink.h"
#include "time/Clock.h"

namespace quorvel {

class BridgePort final : public UartPort, public BridgeReplyTarget {
 public:
  BridgePort(CUsbLink& link, Clock& clock) : link_(link), clock_(clock) {}

  Outcome Send(std::span<const std::uint8_t> bytes, std::uint64_t timeoutMs) override;
  Outcome Request(std::span<const std::uint8_t> bytes, unsigned replyBytes, std::uint64_t timeoutMs,
                  std::uint64_t pollMs) override;
  std::span<const std::uint8_t> Reply() const override { return {reply_.data(), replyLength_}; }
  void Drain(std::uint64_t ms) override;

  // From the dispatcher, inside a receive step this port runs.
  void OnBridgeReply(unsigned byteCount, const std::uint16_t* bytes) override;

 private:
  // Writes one id 0x03 frame (header, then payload) to the OUT pipe; false once the device is gone.
  bool WriteFrame(std::uint16_t word0, std::uint16_t word1, std::span<const std::uint8_t> bytes);
  // One receive step (after flushing the IN pipe if asked); false when the device is gone. Never
  // spins: a step that returned at once with nothing gives the processor up for a millisecond.
  bool Step(bool flushIn);
  void ResetReply() {
    replyReceived_ = false;
    replyLength_ = 0;
  }

  CUsbLink& link_;
  Clock& clock_;
  // The last bridge reply, copied from the receive ring while the dispatcher hands it over.
  std::array<std::uint8_t, 2 * kMaxPayloadWords> reply_{};
  unsigned replyLength_ = 0;
  bool replyReceived_ = false;
};

}  // namespace quorvel
