// The frame every message between tool and device uses: 16-bit little-endian words; word 0 holds
// the length in words (low byte) and the message id (high byte), word 1 the kind (bits 12-15) and a
// 12-bit value; the payload follows.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace quorvel {

using MessageId = std::uint8_t;

enum class MessageKind : std::uint8_t {
  Sample = 0x0,
  Record = 0x1,
  Write = 0x2,
  Save = 0x3,
  Query = 0x4,
  Value = 0x5,
  Switch = 0x6,
  Transfer = 0x7,
  Ack = 0x8,
  Action = 0x9,
};

inline constexpr int kMinMessageWords = 2;
inline constexpr int kMaxMessageWords = 32;
inline constexpr int kMaxPayloadWords = kMaxMessageWords - 2;

constexpr std::uint16_t HeaderWord0(int length, MessageId id) {
  return static_cast<std::uint16_t>((static_cast<unsigned>(id) << 8) | (length & 0xFF));
}
constexpr std::uint16_t HeaderWord1(MessageKind kind, unsigned value) {
  return static_cast<std::uint16_t>((static_cast<unsigned>(kind) << 12) | (value & 0x0FFF));
}

// Reads a 32-bit field (low word first) that starts at any even byte offset of a payload; payloads
// are only 2-byte aligned, so the words are assembled rather than loaded as one 32-bit value.
inline std::uint32_t ReadPayload32(const std::uint16_t* payload, std::size_t byteOffset) {
  std::uint16_t w[2];
  std::memcpy(w, reinterpret_cast<const std::uint8_t*>(payload) + byteOffset, sizeof w);
  return static_cast<std::uint32_t>(w[0]) | (static_cast<std::uint32_t>(w[1]) << 16);
}

inline void WritePayload32(std::uint16_t* payload, std::size_t wordOffset, std::uint32_t value) {
  payload[wordOffset] = static_cast<std::uint16_t>(value & 0xFFFF);
  payload[wordOffset + 1] = static_cast<std::uint16_t>(value >> 16);
}

// A framed message in place (in the receive ring or any word buffer); borrows its words.
class MessageView {
 public:
  explicit MessageView(const std::uint16_t* words) : words_(words) {}

  const std::uint16_t* words() const { return words_; }
  int length() const { return words_[0] & 0xFF; }
  MessageId id() const { return static_cast<MessageId>(words_[0] >> 8); }
  MessageKind kind() const { return static_cast<MessageKind>(words_[1] >> 12); }
  unsigned value() const { return words_[1] & 0x0FFFu; }
  const std::uint16_t* payload() const { return words_ + 2; }
  int payloadWords() const { return length() > 2 ? length() - 2 : 0; }
  std::uint32_t payload32(std::size_t byteOffset = 0) const {
    return ReadPayload32(payload(), byteOffset);
  }

 private:
  const std::uint16_t* words_;
};

// An owned message of up to 32 words, for sending and for tests.
class DeviceMessage {
 public:
  DeviceMessage() = default;
  DeviceMessage(MessageId id, MessageKind kind, unsigned value,
                std::span<const std::uint16_t> payload = {});
  // A 32-bit value in a 2-word payload (length 4).
  static DeviceMessage WithValue32(MessageId id, MessageKind kind, std::uint32_t value32,
                                   unsigned value = 0);
  // Parses 'words' as one message; false when the length is outside 2..32 or exceeds 'words'.
  static bool FromWords(std::span<const std::uint16_t> words, DeviceMessage& out);

  int length() const { return length_; }
  MessageId id() const { return static_cast<MessageId>(words_[0] >> 8); }
  MessageKind kind() const { return static_cast<MessageKind>(words_[1] >> 12); }
  unsigned value() const { return words_[1] & 0x0FFFu; }
  std::span<const std::uint16_t> words() const { return {words_.data(), std::size_t(length_)}; }
  std::span<const std::uint16_t> header() const { return {words_.data(), 2}; }
  std::span<const std::uint16_t> payload() const {
    return {words_.data() + 2, std::size_t(length_ - 2)};
  }
  MessageView view() const { return MessageView(words_.data()); }
  // Little-endian bytes of the whole frame.
  std::array<std::uint8_t, 2 * kMaxMessageWords> bytes() const;

  friend bool operator==(const DeviceMessage& a, const DeviceMessage& b) {
    return a.length_ == b.length_ &&
           std::memcmp(a.words_.data(), b.words_.data(), sizeof(std::uint16_t) * a.length_) == 0;
  }

 private:
  std::array<std::uint16_t, kMaxMessageWords> words_{};
  int length_ = 2;
};

// Converts host words to the little-endian byte order of the wire (the identity on x86).
void WordsToBytes(std::span<const std::uint16_t> words, std::uint8_t* bytes);
void BytesToWords(const std::uint8_t* bytes, std::size_t wordCount, std::uint16_t* words);

}  // namespace quorvel
