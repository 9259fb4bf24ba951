// The line an STM32 USART bootloader (AN3155) is reached through. The protocol code talks only to
// this; the main controller's bridge (BridgePort) is one such line.
#pragma once

#include <cstdint>
#include <span>

namespace quorvel {

class UartPort {
 public:
  enum class Outcome { Answered, NoReply, DeviceGone };

  virtual ~UartPort() = default;

  // Sends 1..256 bytes and waits up to 'timeoutMs' for the answer to them (an acknowledgement,
  // whatever else follows it).
  virtual Outcome Send(std::span<const std::uint8_t> bytes, std::uint64_t timeoutMs) = 0;
  // Sends 'bytes' and waits up to 'timeoutMs' for an answer of 'replyBytes' bytes, looking for it
  // every 'pollMs'.
  virtual Outcome Request(std::span<const std::uint8_t> bytes, unsigned replyBytes,
                          std::uint64_t timeoutMs, std::uint64_t pollMs) = 0;
  // The last answer as far as it reached; valid until the next call.
  virtual std::span<const std::uint8_t> Reply() const = 0;
  // Takes and forgets what arrives for 'ms' (late answers to an attempt given up).
  virtual void Drain(std::uint64_t ms) = 0;
};

}  // namespace quorvel
