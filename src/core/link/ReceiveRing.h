// The words read from the device's IN pipe, framed into messages in place. Messages are handed on
// by the address of their word 0 inside the storage, so nothing is copied except the tail of a
// message that wraps the ring end, which is completed in the overflow words after the ring.
//
// Locking rule: none. Only one thread at a time runs Store/Frame (the connect wait, then the
// reader thread, then a firmware programmer after the reader has stopped).
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "protocol/DeviceMessage.h"

namespace quorvel {

class ReceiveRing {
 public:
  static constexpr std::uint16_t kRingWords = 320;
  static constexpr std::uint16_t kOverflowWords = kMaxMessageWords;
  static constexpr std::size_t kStorageWords = kRingWords + kOverflowWords;
  static constexpr unsigned kMaxLength = kMaxMessageWords;

  ReceiveRing() = default;

  // Empties the ring (both indexes 0); done at every application-mode connection. Framing that
  // halted at a bad length starts again from here.
  void Reset();

  // Stores count / 2 little-endian words (an odd last byte is dropped). The whole packet is dropped
  // unless it leaves at least one ring word free; returns false then.
  bool Store(const std::uint8_t* bytes, std::size_t count);

  // Calls deliver(const std::uint16_t* word0) for every complete message in the ring, in order. A
  // word 0 whose length byte lies outside 2..32 halts framing there: the read index stays on it, so
  // nothing more is delivered until Reset. The words stay valid until later Stores reuse them.
  template <class Deliver>
  void Frame(Deliver&& deliver);

  // True while framing stands on a word 0 with a bad length (it stays so until Reset).
  bool Halted() const {
    if (read_ == write_) return false;
    const unsigned length = storage_[read_] & 0xFFu;
    return length < unsigned(kMinMessageWords) || length > kMaxLength;
  }

  // Words that a Store may still take without the ring becoming full (at least 1).
  std::size_t FreeWords() const {
    return read_ > write_ ? std::size_t(read_ - write_) : std::size_t(read_ + kRingWords - write_);
  }
  std::size_t UnreadWords() const { return kRingWords - FreeWords(); }

  std::uint16_t writeIndex() const { return write_; }
  std::uint16_t readIndex() const { return read_; }
  static constexpr std::uint16_t ringSize() { return kRingWords; }
  static constexpr unsigned maxLength() { return kMaxLength; }
  const std::uint16_t* storage() const { return storage_.data(); }
  static constexpr std::size_t storageSize() { return kStorageWords; }

 private:
  static void CopyWords(const std::uint8_t* bytes, std::size_t words, std::uint16_t* to) {
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(to, bytes, words * sizeof(std::uint16_t));
    } else {
      BytesToWords(bytes, words, to);
    }
  }

  std::array<std::uint16_t, kStorageWords> storage_{};
  std::uint16_t write_ = 0;  // next ring word to be written
  std::uint16_t read_ = 0;   // word 0 of the next message to be framed
};

inline bool ReceiveRing::Store(const std::uint8_t* bytes, std::size_t count) {
  const std::size_t n = count / 2;
  // A full ring would look empty (read == write), so the last free word is never taken.
  if (n >= FreeWords()) return false;
  // Same result as storing word by word with wrap, in at most two copies.
  const std::size_t first = n < std::size_t(kRingWords - write_) ? n : kRingWords - write_;
  CopyWords(bytes, first, storage_.data() + write_);
  CopyWords(bytes + 2 * first, n - first, storage_.data());
  std::size_t next = write_ + n;
  if (next >= kRingWords) next -= kRingWords;
  write_ = static_cast<std::uint16_t>(next);
  return true;
}

template <class Deliver>
inline void ReceiveRing::Frame(Deliver&& deliver) {
  for (;;) {
    const unsigned read = read_;
    const unsigned write = write_;
    if (read == write) return;
    const unsigned length = storage_[read] & 0xFFu;
    if (length < unsigned(kMinMessageWords) || length > kMaxLength) return;
    const unsigned available = write > read ? write - read : write + kRingWords - read;
    if (available < length) return;  // the rest comes with a later packet
    const unsigned end = read + length;
    if (end <= kRingWords) {
      read_ = static_cast<std::uint16_t>(end == kRingWords ? 0 : end);
    } else {
      // Wraps: k <= 31 words, so the copy always fits in the overflow words.
      const unsigned k = end - kRingWords;
      std::memcpy(storage_.data() + kRingWords, storage_.data(), k * sizeof(std::uint16_t));
      read_ = static_cast<std::uint16_t>(k);
    }
    deliver(static_cast<const std::uint16_t*>(storage_.data() + read));
  }
}

}  // namespace quorvel
