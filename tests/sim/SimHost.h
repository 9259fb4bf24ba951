// A minimal host for model-level tests: sends messages the way the link does (header and payload as
// two OUT transfers), reads one IN packet per simulated millisecond and frames the stream.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "protocol/DeviceMessage.h"
#include "sim/SimDevice.h"
#include "time/Clock.h"

namespace quorvel::testing {

class SimHost {
 public:
  explicit SimHost(SimFamily family, const SimOptions& options = {})
      : device(MakeSimDevice(family, clock, options)) {}

  void Send(const DeviceMessage& m) {
    const auto bytes = m.bytes();
    device->InterruptOut({bytes.data(), 4});
    if (m.length() > 2) device->InterruptOut({bytes.data() + 4, 2 * std::size_t(m.length() - 2)});
  }
  void Send(MessageId id, MessageKind kind, unsigned value = 0,
            std::span<const std::uint16_t> payload = {}) {
    Send(DeviceMessage(id, kind, value, payload));
  }

  // Advances the clock 1 ms at a time for 'ms' milliseconds, reading one packet each time.
  std::vector<DeviceMessage> Run(std::uint64_t ms) {
    std::vector<DeviceMessage> out;
    for (std::uint64_t i = 0; i < ms; ++i) {
      clock.Advance(1);
      std::uint8_t packet[64];
      const std::size_t n = device->InterruptIn(packet);
      if (n > 0) packets.emplace_back(packet, packet + n);
      Frame(std::span<const std::uint8_t>(packet, n), out);
    }
    return out;
  }

  // The messages of 'all' with this id and kind.
  static std::vector<DeviceMessage> Select(const std::vector<DeviceMessage>& all, MessageId id,
                                           MessageKind kind) {
    std::vector<DeviceMessage> out;
    std::copy_if(all.begin(), all.end(), std::back_inserter(out),
                 [&](const DeviceMessage& m) { return m.id() == id && m.kind() == kind; });
    return out;
  }
  static std::optional<DeviceMessage> Last(const std::vector<DeviceMessage>& all, MessageId id,
                                           MessageKind kind) {
    auto s = Select(all, id, kind);
    if (s.empty()) return std::nullopt;
    return s.back();
  }

  // Fetches every sample measured so far: one Transfer request, then reads until the (bounded)
  // backlog is surely drained.
  std::vector<DeviceMessage> FetchSamples() {
    Send(0x35, MessageKind::Transfer);
    return Run(kDrainMs);
  }

  // The newest sample of a channel among 'all', in the channel's unit.
  std::optional<double> LastValue(const std::vector<DeviceMessage>& all, std::uint16_t channel) {
    const auto channels = device->Channels();
    const auto c = std::find_if(channels.begin(), channels.end(),
                                [&](const SimChannel& x) { return x.id == channel; });
    if (c == channels.end()) return std::nullopt;
    auto s = Last(all, static_cast<MessageId>(channel >> 8), MessageKind::Sample);
    if (!s) return std::nullopt;
    return s->value() * double(c->fullScale) / 4095.0;
  }

  // Asks for the status word and returns the answer.
  std::uint32_t Status() {
    Send(0x37, MessageKind::Query);
    auto m = Last(Run(5), 0x37, MessageKind::Value);
    EXPECT_TRUE(m.has_value());
    return m ? m->view().payload32() : 0;
  }

  static constexpr std::uint64_t kDrainMs = 600;  // 8192 buffered samples at 16 a packet
  ManualClock clock{1000};
  std::unique_ptr<SimDevice> device;
  std::vector<std::vector<std::uint8_t>> packets;  // every packet read, raw
  bool strictFraming = true;  // a bad length word fails the test (else it is counted and skipped)
  int badFrames = 0;

 private:
  void Frame(std::span<const std::uint8_t> bytes, std::vector<DeviceMessage>& out) {
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
      words_.push_back(static_cast<std::uint16_t>(bytes[i] | (bytes[i + 1] << 8)));
    std::size_t pos = 0;
    while (pos < words_.size()) {
      DeviceMessage m;
      const int len = words_[pos] & 0xFF;
      if (len < 2 || len > kMaxMessageWords) {
        if (strictFraming) ADD_FAILURE() << "bad length word " << std::hex << words_[pos];
        ++badFrames;
        words_.clear();
        return;
      }
      if (pos + std::size_t(len) > words_.size()) break;
      DeviceMessage::FromWords({words_.data() + pos, std::size_t(len)}, m);
      out.push_back(m);
      pos += std::size_t(len);
    }
    words_.erase(words_.begin(), words_.begin() + static_cast<std::ptrdiff_t>(pos));
  }

  std::vector<std::uint16_t> words_;
};

}  // namespace quorvel::testing
