// Receive path throughput: a device stream of mixed messages in 64-byte interrupt packets, stored
// and framed packet by packet as the reader thread does.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "link/ReceiveRing.h"
#include "protocol/DeviceMessage.h"

namespace quorvel {
namespace {

constexpr std::size_t kPacketBytes = 64;  // full-speed interrupt IN max packet size
constexpr int kStreamMessages = 4000;

struct Packet {
  std::array<std::uint8_t, kPacketBytes> bytes{};
  std::size_t size = 0;
};

struct Stream {
  std::vector<Packet> packets;
  std::int64_t words = 0;
};

// Lengths 2..32 so messages split across packets and across the ring end at changing places; a
// whole number of messages, so the ring is empty again after each pass.
Stream MakeStream() {
  std::mt19937 rng(2024);
  std::vector<std::uint8_t> bytes;
  Stream s;
  for (int i = 0; i < kStreamMessages; ++i) {
    const int length = 2 + int(rng() % (kMaxMessageWords - 1));
    std::vector<std::uint16_t> payload(length - 2);
    for (auto& w : payload) w = static_cast<std::uint16_t>(rng());
    const DeviceMessage m(MessageId(0x2C + rng() % 0x40), MessageKind(rng() % 10), rng() & 0xFFF,
                          payload);
    const auto b = m.bytes();
    bytes.insert(bytes.end(), b.begin(), b.begin() + 2 * length);
    s.words += length;
  }
  for (std::size_t at = 0; at < bytes.size(); at += kPacketBytes) {
    Packet p;
    p.size = std::min(kPacketBytes, bytes.size() - at);
    std::copy_n(bytes.begin() + at, p.size, p.bytes.begin());
    s.packets.push_back(p);
  }
  return s;
}

void BM_Receive_Frame(benchmark::State& state) {
  static const Stream stream = MakeStream();
  ReceiveRing ring;
  std::uint64_t sink = 0;
  for (auto _ : state) {
    for (const Packet& p : stream.packets) {
      ring.Store(p.bytes.data(), p.size);
      ring.Frame([&](const std::uint16_t* w) { sink += w[0] ^ w[(w[0] & 0xFF) - 1]; });
    }
    benchmark::DoNotOptimize(sink);
  }
  if (ring.readIndex() != ring.writeIndex()) state.SkipWithError("stream not framed whole");
  state.SetItemsProcessed(state.iterations() * stream.words);
}
BENCHMARK(BM_Receive_Frame);

}  // namespace
}  // namespace quorvel
