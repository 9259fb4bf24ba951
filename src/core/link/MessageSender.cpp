/*
 * Words are turned into bytes in stack buffers before the lock is taken, so the mutex is held just
 * while the pipe is written.
 */
#include "link/MessageSender.h"

namespace quorvel {

void MessageSender::Attach(UsbDevice* device, std::uint8_t outPipe) {
  std::lock_guard lock(mutex_);
  device_ = device;
  outPipe_ = outPipe;
}

UsbResult MessageSender::Send(const DeviceMessage& message) {
  return Send(message.words()[0], message.words()[1], message.payload());
}

UsbResult MessageSender::Send(std::uint16_t word0, std::uint16_t word1,
                              std::span<const std::uint16_t> payload) {
  std::uint8_t header[4];
  const std::uint16_t words[2] = {word0, word1};
  WordsToBytes(words, header);
  std::uint8_t body[2 * kMaxMessageWords];
  // A longer payload is cut, not refused, which bounds what is written into the fixed-size body.
  if (payload.size() > kMaxPayloadWords) payload = payload.first(kMaxPayloadWords);
  WordsToBytes(payload, body);

  std::lock_guard lock(mutex_);
  if (device_ == nullptr) return UsbResult::NotFound;
  UsbTransfer t = device_->WritePipe(outPipe_, header, kWriteTimeout);
  // If the header fails, the payload is not sent, so the device gets no payload without its
  // header.
  if (!t.ok() || payload.empty()) return t.result;
  return device_
      ->WritePipe(outPipe_, std::span<const std::uint8_t>(body, 2 * payload.size()), kWriteTimeout)
      .result;
}

}  // namespace quorvel
