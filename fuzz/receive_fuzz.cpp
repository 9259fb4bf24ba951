// Feeds arbitrary packets to the receive ring and checks it against a word-by-word model of the
// framing rules: same messages at the same places, same indexes, and every delivered message a
// valid length lying wholly inside the storage.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "link/ReceiveRing.h"
#include "protocol/DeviceMessage.h"

namespace {

using quorvel::ReceiveRing;

constexpr int kRing = ReceiveRing::kRingWords;
constexpr std::size_t kMaxPacketBytes = 64;
constexpr std::size_t kMaxDeliveries = ReceiveRing::kRingWords;  // a step frames < 320 messages

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

// The framing rules stored and framed one word at a time.
struct ModelRing {
  std::uint16_t storage[ReceiveRing::kStorageWords] = {};
  int write = 0;
  int read = 0;

  void Store(const std::uint8_t* bytes, std::size_t count) {
    const int n = int(count / 2);
    const int free = read > write ? read - write : read - write + kRing;
    if (n >= free) return;
    for (int i = 0; i < n; ++i) {
      storage[write] = std::uint16_t(bytes[2 * i] | (bytes[2 * i + 1] << 8));
      if (++write == kRing) write = 0;
    }
  }
  template <class Deliver>
  void Frame(Deliver&& deliver) {
    while (read != write) {
      const int len = storage[read] & 0xFF;
      if (len < 2 || len > quorvel::kMaxMessageWords) return;
      int available = write - read;
      if (available <= 0) available += kRing;
      if (available < len) return;
      const int old = read;
      if (read + len <= kRing) {
        read = read + len == kRing ? 0 : read + len;
      } else {
        const int k = read + len - kRing;
        for (int i = 0; i < k; ++i) storage[kRing + i] = storage[i];
        read = k;
      }
      deliver(old);
    }
  }
};

struct Delivery {
  std::ptrdiff_t offset;
  int length;
  std::uint16_t words[quorvel::kMaxMessageWords];
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static ReceiveRing ring;
  static ModelRing model;
  ring.Reset();
  model = ModelRing{};
  static Delivery got[kMaxDeliveries];
  static int modelOffsets[kMaxDeliveries];

  // Each packet: one length byte (mod 65, the largest packet being 64 bytes), then the bytes.
  std::size_t at = 0;
  while (at < size) {
    const std::size_t want = data[at++] % (kMaxPacketBytes + 1);
    const std::size_t n = want < size - at ? want : size - at;
    std::uint8_t packet[kMaxPacketBytes];
    std::memcpy(packet, data + at, n);
    at += n;

    ring.Store(packet, n);
    model.Store(packet, n);
    std::size_t count = 0;
    ring.Frame([&](const std::uint16_t* w) {
      const std::ptrdiff_t offset = w - ring.storage();
      const int length = w[0] & 0xFF;
      Check(count < kMaxDeliveries);
      Check(length >= 2 && length <= quorvel::kMaxMessageWords);
      Check(offset >= 0 && offset < kRing);
      Check(std::size_t(offset + length) <= ReceiveRing::storageSize());
      got[count].offset = offset;
      got[count].length = length;
      std::memcpy(got[count].words, w, length * sizeof(std::uint16_t));
      ++count;
    });
    std::size_t modelCount = 0;
    model.Frame([&](int offset) {
      Check(modelCount < count);
      modelOffsets[modelCount++] = offset;
    });
    Check(modelCount == count);
    for (std::size_t i = 0; i < count; ++i) {
      Check(got[i].offset == modelOffsets[i]);
      Check(std::memcmp(got[i].words, model.storage + modelOffsets[i],
                        got[i].length * sizeof(std::uint16_t)) == 0);
    }
    Check(ring.writeIndex() == model.write && ring.readIndex() == model.read);
    Check(ring.writeIndex() < kRing && ring.readIndex() < kRing);
  }
  return 0;
}
