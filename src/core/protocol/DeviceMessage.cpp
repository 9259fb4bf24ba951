/*
 * Builds, parses and serializes framed messages. The constructor and FromWords keep length_ equal
 * to the low byte of word 0, which the accessors rely on. Bytes are made by shifting, so the wire
 * order doesn't depend on the host.
 */
#include "protocol/DeviceMessage.h"

#include <algorithm>

namespace quorvel {

DeviceMessage::DeviceMessage(MessageId id, MessageKind kind, unsigned value,
                             std::span<const std::uint16_t> payload) {
  // Payload words past 30 are dropped. Two words give length 4, so id 0x12 makes word 0 0x1204.
  const std::size_t n = std::min<std::size_t>(payload.size(), kMaxPayloadWords);
  length_ = static_cast<int>(2 + n);
  words_[0] = HeaderWord0(length_, id);
  words_[1] = HeaderWord1(kind, value);
  std::copy_n(payload.begin(), n, words_.begin() + 2);
}

DeviceMessage DeviceMessage::WithValue32(MessageId id, MessageKind kind, std::uint32_t value32,
                                         unsigned value) {
  // Low word first: 0x12345678 is sent as 0x5678, 0x1234.
  const std::uint16_t payload[2] = {static_cast<std::uint16_t>(value32 & 0xFFFF),
                                    static_cast<std::uint16_t>(value32 >> 16)};
  return DeviceMessage(id, kind, value, payload);
}

bool DeviceMessage::FromWords(std::span<const std::uint16_t> words, DeviceMessage& out) {
  if (words.size() < 2) return false;
  const int length = words[0] & 0xFF;
  // Checked before copying; on failure 'out' stays untouched. Words after the message are ignored.
  if (length < kMinMessageWords || length > kMaxMessageWords ||
      static_cast<std::size_t>(length) > words.size())
    return false;
  out.length_ = length;
  std::copy_n(words.begin(), length, out.words_.begin());
  return true;
}

std::array<std::uint8_t, 2 * kMaxMessageWords> DeviceMessage::bytes() const {
  // Always 64 bytes, zero after the frame; length() tells how many count.
  std::array<std::uint8_t, 2 * kMaxMessageWords> out{};
  WordsToBytes(words(), out.data());
  return out;
}

// 'bytes' needs room for two bytes per word; 0x1234 becomes 0x34, 0x12.
void WordsToBytes(std::span<const std::uint16_t> words, std::uint8_t* bytes) {
  for (std::uint16_t w : words) {
    *bytes++ = static_cast<std::uint8_t>(w & 0xFF);
    *bytes++ = static_cast<std::uint8_t>(w >> 8);
  }
}

void BytesToWords(const std::uint8_t* bytes, std::size_t wordCount, std::uint16_t* words) {
  for (std::size_t i = 0; i < wordCount; ++i)
    words[i] = static_cast<std::uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
}

}  // namespace quorvel
