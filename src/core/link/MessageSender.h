// The serialised send: the header and payload transfers of one message are never separated by
// another message's writes, whichever thread sends.
#pragma once

#include <cstdint>
#include <mutex>
#include <span>

#include "link/UsbBackend.h"
#include "protocol/DeviceMessage.h"

namespace quorvel {

class MessageSender {
 public:
  // Attached device and OUT pipe; nullptr detaches (sends then do nothing).
  void Attach(UsbDevice* device, std::uint8_t outPipe);
  void Detach() { Attach(nullptr, 0); }

  // Header as one 4-byte transfer, then the payload as a second transfer if there is one. A failed
  // write is neither retried nor reported; the result is returned for tests and tools.
  UsbResult Send(const DeviceMessage& message);
  UsbResult Send(std::uint16_t word0, std::uint16_t word1,
                 std::span<const std::uint16_t> payload = {});

 private:
  static constexpr std::chrono::milliseconds kWriteTimeout{100};

  std::mutex mutex_;  // guards device_, outPipe_ and keeps the transfers of one message together
  UsbDevice* device_ = nullptr;
  std::uint8_t outPipe_ = 0;
};

}  // namespace quorvel
