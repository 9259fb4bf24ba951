// Channel descriptions, their acknowledgement and the sample stream of every family.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "sim/SimHost.h"

namespace quorvel::testing {
namespace {

using K = MessageKind;

// The channels each family's chart layouts name (development, service and presentation layouts).
const std::map<SimFamily, std::set<std::uint16_t>>& LayoutChannels() {
  // Built once, on the first call, so the returned reference stays valid for later callers. VOQ
  // and VOQAtmos share one set; the other three families have their own.
  static const std::map<SimFamily, std::set<std::uint16_t>> kLayouts = [] {
    const std::set<std::uint16_t> pm = {0x2000, 0x2200, 0x2300, 0x2400, 0x2500, 0x2600,
                                        0x2700, 0x2800, 0x2900, 0x2A00, 0x2B00, 0x3800};
    const std::set<std::uint16_t> cs = {0x4000, 0x4100, 0x7300, 0x7400, 0x7600, 0x4400,
                                        0x7500, 0x4300, 0x2B00, 0x3800, 0x7700};
    const std::set<std::uint16_t> voq = {
        0x2300, 0x2400, 0x4600, 0x4800, 0x5000, 0x5200, 0x2900, 0x2A00, 0x2B00, 0x3800, 0x6900,
        0x4000, 0x4100, 0x4200, 0x4400, 0x5400, 0x5600, 0x5800, 0x6000, 0x6200, 0x6400, 0x6800};
    const std::set<std::uint16_t> light = {0x4800, 0x5000, 0x2B00, 0x3800, 0x6900, 0x6200,
                                           0x6400, 0x7100, 0x7200, 0x4100, 0x4000, 0x6800};
    return std::map<SimFamily, std::set<std::uint16_t>>{{SimFamily::PalvaMotion, pm},
                                                        {SimFamily::BiocideSensor, cs},
                                                        {SimFamily::VOQ, voq},
                                                        {SimFamily::VOQAtmos, voq},
                                                        {SimFamily::VOQLight, light}};
  }();
  return kLayouts;
}

// Joins the sets of the five families. A channel outside this union is unknown to every layout,
// not merely to those of the family being tested.
std::set<std::uint16_t> AnyLayoutChannel() {
  std::set<std::uint16_t> all;
  for (const auto& [family, ids] : LayoutChannels()) all.insert(ids.begin(), ids.end());
  return all;
}

// Builds the acknowledgement for one channel. The message id is the high byte of the channel id,
// so channel 0x2900 is acknowledged with message 0x29; the low byte is dropped, which loses
// nothing as long as it is 0.
DeviceMessage Ack(std::uint16_t channel) {
  return DeviceMessage(static_cast<MessageId>(channel >> 8), K::Ack, 1);
}

TEST(SimChannels, DescribesEveryLayoutChannelAndOneNoLayoutNames) {
  const auto anyLayout = AnyLayoutChannel();
  for (const auto& [family, expected] : LayoutChannels()) {
    SCOPED_TRACE(SimFamilyKey(family));
    SimHost h(family);
    h.Send(0x35, K::Record);  // the chart's request {0x3502, 0x1000}
    auto out = h.Run(50);
    // The count and the descriptions share id 0x35 and differ only in kind: a Value for the count,
    // a Record for each channel.
    auto count = SimHost::Last(out, 0x35, K::Value);
    ASSERT_TRUE(count);
    auto descriptions = SimHost::Select(out, 0x35, K::Record);
    EXPECT_EQ(count->value(), descriptions.size()) << "the count announces every description";

    std::set<std::uint16_t> described;
    for (const DeviceMessage& d : descriptions) {
      // Two header words plus four of payload: channel id, full scale, rate and unit code, in that
      // order. The checks below index the payload, so a wrong length has to stop the test here.
      ASSERT_EQ(d.length(), 6);
      const auto p = d.payload();
      SCOPED_TRACE(::testing::Message() << "channel " << std::hex << p[0]);
      // Ack and the sample tally convert between channel and message id by shifting 8 bits, which
      // works only while the low byte is 0.
      EXPECT_EQ(p[0] & 0xFF, 0);
      EXPECT_GT(p[1], 0) << "full scale";
      EXPECT_GT(p[2], 0) << "rate";
      EXPECT_GE(p[3], 1);
      EXPECT_LE(p[3], 9) << "unit code";
      EXPECT_TRUE(described.insert(p[0]).second) << "described once";
    }
    for (std::uint16_t id : expected) EXPECT_TRUE(described.count(id)) << std::hex << id;
    // At least one channel must be missing from the layouts, so that a host also meets a
    // description it has no place for.
    EXPECT_TRUE(std::any_of(described.begin(), described.end(),
                            [&](std::uint16_t id) { return !anyLayout.count(id); }));
  }
}

TEST(SimChannels, UnacknowledgedDescriptionsAreSentAgainAFewTimes) {
  SimHost h(SimFamily::BiocideSensor);
  h.Send(0x35, K::Record);
  auto first = SimHost::Select(h.Run(20), 0x35, K::Record);
  ASSERT_GE(first.size(), 2u);
  const std::uint16_t lonely = first[0].payload()[0];
  // Starts at 1 so that first[0] stays unacknowledged; only that channel should be repeated.
  for (std::size_t i = 1; i < first.size(); ++i) h.Send(Ack(first[i].payload()[0]));

  // One sending was already seen in the first run, so kMaxDescriptionSends - 1 repeats remain. Ten
  // retry periods leave time to show that the repeats stop at that number.
  auto later = SimHost::Select(h.Run(10 * sim_timing::kDescriptionRetryMs), 0x35, K::Record);
  EXPECT_EQ(later.size(), std::size_t(sim_timing::kMaxDescriptionSends - 1));
  for (const DeviceMessage& d : later) EXPECT_EQ(d.payload()[0], lonely);

  // Asking again starts a fresh round; an acknowledgement ends the retries at once.
  h.Send(0x35, K::Record);
  // Lets the new round go out before it is acknowledged. Its output is dropped, because the
  // channel ids are still known from the first round.
  h.Run(20);
  for (const DeviceMessage& d : first) h.Send(Ack(d.payload()[0]));
  EXPECT_TRUE(SimHost::Select(h.Run(3 * sim_timing::kDescriptionRetryMs), 0x35, K::Record).empty());
}

// Every output on, so that each signal is near its largest; 100 ms chart polls for 10 s.
TEST(SimSamples, RatesHoldWithinOnePercentOverTenSecondsAndStayInsideFullScale) {
  const std::map<SimFamily, std::vector<DeviceMessage>> allOn = {
      {SimFamily::PalvaMotion,
       {DeviceMessage(0x2C, K::Value, 100), DeviceMessage(0x2D, K::Switch, 1),
        DeviceMessage(0x2E, K::Switch, 1), DeviceMessage(0x2F, K::Switch, 1),
        DeviceMessage(0x30, K::Switch, 1), DeviceMessage(0x31, K::Switch, 1)}},
      {SimFamily::BiocideSensor,
       {DeviceMessage(0x39, K::Value, 4095), DeviceMessage(0x39, K::Switch, 1),
        DeviceMessage(0x72, K::Value, 4095), DeviceMessage(0x72, K::Switch, 1),
        DeviceMessage(0x65, K::Switch, 1)}},
  };
  // Shared by the three VOQ families, which have no entry in allOn and fall back to this list when
  // the messages are sent.
  const std::vector<DeviceMessage> voqOn = {
      DeviceMessage(0x66, K::Value, 100), DeviceMessage(0x45, K::Value, 100),
      DeviceMessage(0x45, K::Switch, 1),  DeviceMessage(0x47, K::Value, 100),
      DeviceMessage(0x47, K::Switch, 1),  DeviceMessage(0x49, K::Value, 100),
      DeviceMessage(0x49, K::Switch, 1),  DeviceMessage(0x51, K::Value, 100),
      DeviceMessage(0x51, K::Switch, 1),  DeviceMessage(0x39, K::Value, 100),
      DeviceMessage(0x39, K::Switch, 1),  DeviceMessage(0x65, K::Switch, 1)};

  for (SimFamily family : {SimFamily::PalvaMotion, SimFamily::BiocideSensor, SimFamily::VOQ,
                           SimFamily::VOQLight, SimFamily::VOQAtmos}) {
    SCOPED_TRACE(SimFamilyKey(family));
    SimHost h(family);
    // Taken before the set-up, so that the elapsed time also covers the 20 ms in which the
    // channels are described.
    const std::uint64_t start = h.clock.NowMs();
    h.Send(0x35, K::Record);
    for (const DeviceMessage& d : SimHost::Select(h.Run(20), 0x35, K::Record))
      h.Send(Ack(d.payload()[0]));
    const auto it = allOn.find(family);
    for (const DeviceMessage& m : it != allOn.end() ? it->second : voqOn) h.Send(m);

    std::map<std::uint16_t, std::uint64_t> counts;
    std::map<std::uint16_t, unsigned> peak;
    auto tally = [&](const std::vector<DeviceMessage>& out) {
      for (const DeviceMessage& m : out) {
        if (m.kind() != K::Sample) continue;
        // Undoes the shift made in Ack: a Sample with id 0x29 belongs to channel 0x2900.
        const std::uint16_t id = static_cast<std::uint16_t>(m.id() << 8);
        ++counts[id];
        peak[id] = std::max(peak[id], m.value());
      }
    };
    constexpr int kTicks = 100;
    constexpr std::uint64_t kTickMs = 100;
    // The loop is bound to the clock and not to a number of polls, so it ends once 100 times 100
    // ms, or 10 s, have passed since start.
    while (h.clock.NowMs() - start < kTicks * kTickMs) {
      h.Send(0x35, K::Transfer);  // the chart's two polls
      h.Send(0x37, K::Query);
      tally(h.Run(kTickMs));
    }
    // Read before the last fetch, because the drain moves the clock too. Samples measured during
    // the drain can still slip into the counts; the one percent margin has to take them.
    const std::uint64_t elapsedMs = h.clock.NowMs() - start;
    h.Send(0x35, K::Transfer);
    tally(h.Run(SimHost::kDrainMs));

    // Polling every 100 ms must be enough to keep the buffer from overrunning; otherwise the
    // counts below would fall short through loss and say nothing about the rate.
    EXPECT_EQ(h.device->Stats().samplesOverrun, 0u);
    for (const SimChannel& c : h.device->Channels()) {
      SCOPED_TRACE(::testing::Message() << "channel " << std::hex << c.id);
      const double expected = c.rate * double(elapsedMs) / 1000.0;
      // A rate of 100 per second over 10000 ms, for example, expects 1000 samples and accepts 990
      // to 1010. A channel without samples gets a count of 0 from the map lookup and fails here.
      EXPECT_NEAR(double(counts[c.id]), expected, 0.01 * expected);
      // The comparison is strict, so a signal clipped at 4095 fails as well.
      EXPECT_LT(peak[c.id], 4095u) << "the signal stays inside the full scale";
    }
    // The lookups above added an entry for each described channel, so the sizes can differ only if
    // samples came from a channel that was not described.
    EXPECT_EQ(counts.size(), h.device->Channels().size()) << "no samples of other channels";
  }
}

TEST(SimSamples, UnfetchedSamplesAreBoundedAndEveryOneIsCounted) {
  SimHost h(SimFamily::VOQ);
  h.Run(10000);  // nobody asks for samples
  EXPECT_GT(h.device->Stats().samplesOverrun, 0u);
  // After 10 s without a fetch the buffer stands exactly at its limit: older samples give way and
  // are counted as overrun.
  EXPECT_EQ(h.device->SamplesHeld(), sim_timing::kMaxBufferedSamples);
  auto out = h.FetchSamples();
  const auto samples = std::count_if(out.begin(), out.end(),
                                     [](const DeviceMessage& m) { return m.kind() == K::Sample; });
  // The full buffer goes out, less the oldest few that newer samples pushed out while it drained.
  EXPECT_LE(std::size_t(samples), sim_timing::kMaxBufferedSamples);
  EXPECT_GT(std::size_t(samples),
            sim_timing::kMaxBufferedSamples - sim_timing::kMaxOutgoingSamples);
  const SimStats& stats = h.device->Stats();
  std::uint64_t measured = 0, sent = 0;
  // The statistics are kept in separate slots, so they are summed before they are compared with
  // what the host received.
  for (std::size_t k = 0; k < stats.samplesMeasured.size(); ++k) {
    measured += stats.samplesMeasured[k];
    sent += stats.samplesSent[k];
  }
  EXPECT_EQ(sent, std::uint64_t(samples));
  // The balance that must hold at any fetch: a measured sample has been sent, was pushed out of
  // the buffer, was lost with a dropped packet, or is still held. A sample missing from these four
  // was lost without being counted.
  EXPECT_EQ(measured,
            sent + stats.samplesOverrun + stats.samplesInDroppedPackets + h.device->SamplesHeld());
}

}  // namespace
}  // namespace quorvel::testing
