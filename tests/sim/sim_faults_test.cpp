// Fault knobs: unplug at a moment, garbage bytes, dropped packets, slow answers; and the pacing of
// one IN packet per millisecond.
#include <gtest/gtest.h>

#include <array>

#include "sim/SimHost.h"

namespace quorvel::testing {
namespace {

using K = MessageKind;

TEST(SimFaults, UnplugAtAMomentThenPowerCycleAttachesAgain) {
  SimHost h(SimFamily::VOQ);
  // The knob takes a moment on the simulated clock, not a delay, so the 500 ms are added to the
  // current time.
  h.device->Faults().unplugAtMs = h.clock.NowMs() + 500;
  // Stops 1 ms short of the unplug; the Run(2) below crosses it.
  h.Run(499);
  EXPECT_TRUE(h.device->Attached());
  const auto generation = h.device->AttachGeneration();
  h.Send(0x01, K::Record);
  h.Run(2);
  EXPECT_FALSE(h.device->Attached());
  // The generation already differs on detaching, before any new attach.
  EXPECT_NE(h.device->AttachGeneration(), generation);

  h.Send(0x01, K::Record);
  EXPECT_TRUE(h.Run(100).empty()) << "a detached device neither hears nor answers";

  h.device->PowerCycle();
  EXPECT_TRUE(h.device->Attached());
  // Covers both earlier requests: the one sent just before the unplug and the one sent while
  // detached.
  EXPECT_TRUE(h.Run(100).empty()) << "what was sent before the power cycle is gone";
  h.Send(0x01, K::Record);
  EXPECT_TRUE(SimHost::Last(h.Run(5), 0x01, K::Record));
  // The knob still holds a moment that has passed; if it were checked again, the device would
  // detach here.
  h.Run(1000);
  EXPECT_TRUE(h.device->Attached()) << "the unplug moment fires once";
}

TEST(SimFaults, GarbageGoesOutAsAPacketOfItsOwnInOrder) {
  SimHost h(SimFamily::PalvaMotion);
  // Three bytes cannot be whole 16-bit words, so the framing check has to be off before Run
  // collects them.
  h.strictFraming = false;
  h.Send(0x37, K::Query);
  const std::uint8_t garbage[] = {0x00, 0x00, 0xFF};
  h.device->InjectGarbage(garbage);
  h.Send(0x01, K::Record);
  h.Run(5);
  ASSERT_EQ(h.packets.size(), 3u);
  EXPECT_EQ(h.packets[0].size(), 8u) << "the status answer";
  EXPECT_EQ(h.packets[1], std::vector<std::uint8_t>(std::begin(garbage), std::end(garbage)));
  EXPECT_EQ(h.packets[2].size(), 14u) << "the identification after it";
}

TEST(SimFaults, EveryNthPacketIsDropped) {
  SimHost h(SimFamily::BiocideSensor);
  h.device->Faults().dropEveryNthInPacket = 3;
  int answers = 0;
  for (int i = 0; i < 9; ++i) {
    h.Send(0x37, K::Query);
    // Running after each query keeps the answers in separate packets: nine packets, three dropped,
    // six answers left.
    answers += int(SimHost::Select(h.Run(2), 0x37, K::Value).size());
  }
  EXPECT_EQ(answers, 6);
  EXPECT_EQ(h.device->Stats().packetsDropped, 3u);
  EXPECT_EQ(h.device->Stats().packetsSent, 6u);
}

TEST(SimFaults, SamplesSentCountsWhatReachedTheHostByChannel) {
  SimHost h(SimFamily::VOQ);
  h.Run(1000);
  h.device->Faults().dropEveryNthInPacket = 4;
  const auto all = h.FetchSamples();
  std::array<std::uint64_t, 256> received{};
  for (const DeviceMessage& m : all)
    if (m.kind() == K::Sample) ++received[m.id()];
  EXPECT_GT(h.device->Stats().packetsDropped, 0u);
  std::uint64_t total = 0;
  for (std::size_t id = 0; id < received.size(); ++id) {
    // Samples lost in a dropped packet must not be counted as sent, and ids that received nothing
    // must show zero.
    EXPECT_EQ(h.device->Stats().samplesSent[id], received[id]) << "id " << id;
    total += received[id];
  }
  // Keeps the comparison above from passing on empty counts.
  EXPECT_GT(total, 1000u);
}

TEST(SimFaults, SlowAnswersArriveAfterTheDelayAndInOrder) {
  SimHost h(SimFamily::VOQLight);
  h.device->Faults().answerDelayMs = 50;
  h.Send(0x01, K::Record, 0);
  h.Send(0x01, K::Record, 1);
  // One millisecond short of the delay. Both answers then arrive within 5 ms, so the delays
  // overlap instead of adding up to 100 ms.
  EXPECT_TRUE(h.Run(49).empty());
  auto out = h.Run(5);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].value(), 0u);
  EXPECT_EQ(out[1].value(), 1u);
}

TEST(SimPacing, AtMostOnePacketPerMillisecond) {
  SimHost h(SimFamily::VOQ);
  h.Send(0x35, K::Record);  // 24 messages: several packets' worth
  std::uint8_t packet[64];
  h.clock.Advance(1);
  EXPECT_GT(h.device->InterruptIn(packet), 0u);
  EXPECT_EQ(h.device->InterruptIn(packet), 0u) << "the same millisecond";
  h.clock.Advance(1);
  const std::size_t n = h.device->InterruptIn(packet);
  EXPECT_GT(n, 0u);
  EXPECT_LE(n, 64u);
  // A smaller buffer gets whole messages only.
  h.clock.Advance(1);
  std::uint8_t small[13];
  // A split message would have filled all 13 bytes.
  EXPECT_EQ(h.device->InterruptIn(small), 12u);
}

}  // namespace
}  // namespace quorvel::testing
