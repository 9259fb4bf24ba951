// Each simulated family end to end through the real link and documents, on a stepped clock: no
// reader thread, the test runs the receive steps, so every run is the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "chart/MeasureChannel.h"
#include "doc/ChemSensorDoc.h"
#include "doc/PalvaMotionDoc.h"
#include "doc/VOQDoc.h"
#include "link/UsbLink.h"
#include "sim/SimBackend.h"
#include "support/FakeDocumentHost.h"

namespace quorvel {
namespace {

using K = MessageKind;
constexpr std::uint64_t kTickMs = 100;

struct FamilyCase {
  const char* key;
  DocTemplate docTemplate;
  // A record written to the device and the document's copy of it after the device reported back.
  MessageId recordId;
  std::vector<std::uint16_t> record;
  std::function<std::vector<std::uint16_t>(CQuorvelDoc&)> stored;
  // An output switched on, the status bit and the channel that follow it.
  std::vector<DeviceMessage> on;
  int statusBit;
  std::uint16_t channel;
  double low, high;
  std::function<std::uint32_t(CQuorvelDoc&)> status;
};

template <class Doc, std::size_t N>
std::vector<std::uint16_t> Words(const std::array<std::uint16_t, N>& a) {
  return {a.begin(), a.end()};
}

std::vector<FamilyCase> Cases() {
  auto pm = [](CQuorvelDoc& d) -> CPalvaMotionDoc& { return dynamic_cast<CPalvaMotionDoc&>(d); };
  auto cs = [](CQuorvelDoc& d) -> CChemSensorDoc& { return dynamic_cast<CChemSensorDoc&>(d); };
  auto voq = [](CQuorvelDoc& d) -> CVOQDoc& { return dynamic_cast<CVOQDoc&>(d); };
  // clang-format off
  return {
      {"pm", DocTemplate::PalvaMotion, 0x2D, {500, 70},
       [=](CQuorvelDoc& d) { return Words<CPalvaMotionDoc>(pm(d).valveRecord); },
       {DeviceMessage(0x2C, K::Value, 50)}, 28, 0x2900, 1450, 1650,
       [=](CQuorvelDoc& d) { return pm(d).statusFlags; }},
      {"cs", DocTemplate::ChemSensor, 0x65, {900, 200, 30},
       [=](CQuorvelDoc& d) { return Words<CChemSensorDoc>(cs(d).excitationRecord); },
       {DeviceMessage(0x65, K::Switch, 1)}, 27, 0x4400, 17, 19,
       [=](CQuorvelDoc& d) { return cs(d).statusFlags; }},
      {"voq", DocTemplate::VOQ, 0x53, {1600, 25},
       [=](CQuorvelDoc& d) { return Words<CVOQDoc>(voq(d).probeBRecord); },
       {DeviceMessage(0x66, K::Value, 40)}, 15, 0x2900, 1200, 1400,
       [=](CQuorvelDoc& d) { return voq(d).statusFlags; }},
      {"voqlight", DocTemplate::VOQ, 0x61, {1700, 30},
       [=](CQuorvelDoc& d) { return Words<CVOQDoc>(voq(d).chemSensorRecord); },
       {DeviceMessage(0x49, K::Value, 100), DeviceMessage(0x49, K::Switch, 1)}, 3, 0x5000, 85, 95,
       [=](CQuorvelDoc& d) { return voq(d).statusFlags; }},
      {"voqatmos", DocTemplate::VOQ, 0x67, {800, 50},
       [=](CQuorvelDoc& d) { return Words<CVOQDoc>(voq(d).pressureSensorRecord); },
       {DeviceMessage(0x51, K::Switch, 1)}, 9, 0x5200, 62, 73,
       [=](CQuorvelDoc& d) { return voq(d).statusFlags; }},
  };
  // clang-format on
}

class Bench {
 public:
  explicit Bench(const char* key) : backend(*ParseSimFamily(key), clock) {
    link.SetManualStepping(true);
  }

  // Runs receive steps for 'ms' of simulated time, polling as the chart does every 100 ms.
  void Run(std::uint64_t ms, bool poll) {
    const std::uint64_t end = clock.NowMs() + ms;
    while (clock.NowMs() < end) {
      if (poll && clock.NowMs() >= nextTick) {
        link.Send(0x3502, 0x7000);
        link.Send(0x3702, 0x4000);
        nextTick += kTickMs;
      }
      // A gone device answers at once without taking time: let the time pass here.
      if (link.Device() == nullptr || !link.ReceiveStep()) clock.Advance(1);
    }
  }

  ManualClock clock{1000};
  SimBackend backend;
  testing::FakeDocumentHost host;
  InlineExecutor ui;
  CUsbLink link{backend, host, ui, clock};
  std::uint64_t nextTick = 0;
};

TEST(SimEndToEnd, EveryFamilyThroughTheLink) {
  for (const FamilyCase& c : Cases()) {
    SCOPED_TRACE(c.key);
    Bench b(c.key);
    ASSERT_TRUE(b.link.Poll());
    ASSERT_TRUE(b.link.Identified());
    EXPECT_EQ(b.host.opened, std::vector<DocTemplate>{c.docTemplate});
    CQuorvelDoc& doc = *b.link.CurrentDocument();
    EXPECT_EQ(doc.device.deviceType,
              b.backend.WithDevice([](SimDevice& d) { return d.DeviceType(); }));

    // All announced channels described; the device has every acknowledgement, so none is re-sent.
    b.link.Send(0x3502, 0x1000);
    b.Run(1500, false);
    ASSERT_NE(doc.announcedChannelCount.load(), 0xFFFF);
    EXPECT_EQ(doc.ChannelCount(), doc.announcedChannelCount.load());
    const std::vector<SimChannel> simChannels = b.backend.WithDevice([](SimDevice& d) {
      return std::vector<SimChannel>(d.Channels().begin(), d.Channels().end());
    });
    EXPECT_EQ(doc.ChannelCount(), simChannels.size());

    // 10 simulated seconds of samples (after the first fetch has collected what the device
    // buffered while the channels were described), counted at the source: the device measured
    // each channel at its rate and lost none, and every sample it handed out was stored once.
    b.nextTick = b.clock.NowMs();
    b.Run(1000, true);
    auto stats = [&b] { return b.backend.WithDevice([](SimDevice& d) { return d.Stats(); }); };
    const SimStats first = stats();
    std::vector<std::int64_t> counts;
    for (CMeasureChannel* channel : doc.Channels()) counts.push_back(channel->SampleCount());
    b.Run(10000, true);
    const SimStats last = stats();
    EXPECT_EQ(last.samplesOverrun, first.samplesOverrun);
    EXPECT_EQ(last.samplesInDroppedPackets, 0u);
    std::uint64_t perTick = 0;
    for (std::size_t i = 0; i < counts.size(); ++i) {
      const std::uint16_t id = doc.Channels()[i]->id;
      SCOPED_TRACE(::testing::Message() << "channel " << std::hex << id);
      const auto sim = std::find_if(simChannels.begin(), simChannels.end(),
                                    [id](const SimChannel& s) { return s.id == id; });
      ASSERT_NE(sim, simChannels.end());
      const std::size_t k = id >> 8;
      EXPECT_EQ(last.samplesMeasured[k] - first.samplesMeasured[k], sim->rate * 10u);
      EXPECT_EQ(std::uint64_t(doc.Channels()[i]->SampleCount() - counts[i]),
                last.samplesSent[k] - first.samplesSent[k]);
      perTick += (sim->rate * kTickMs + 999) / 1000;
    }
    // The rest is what was measured since the chart's last fetch.
    EXPECT_LE(b.backend.WithDevice([](SimDevice& d) { return d.SamplesHeld(); }), perTick);

    // A record written and read back.
    b.link.Send(DeviceMessage(c.recordId, K::Write, 0, c.record));
    b.link.Send(DeviceMessage(c.recordId, K::Record, 0));
    b.Run(200, true);
    std::vector<std::uint16_t> stored = c.stored(doc);
    stored.resize(c.record.size());
    EXPECT_EQ(stored, c.record);

    // An output switched: the status word and the related signal follow.
    EXPECT_EQ(c.status(doc) & (1u << c.statusBit), 0u);
    for (const DeviceMessage& m : c.on) b.link.Send(m);
    const std::int64_t before = [&] {
      for (CMeasureChannel* ch : doc.Channels())
        if (ch->id == c.channel) return ch->SampleCount();
      return std::int64_t{0};
    }();
    b.Run(2000, true);
    EXPECT_NE(c.status(doc) & (1u << c.statusBit), 0u);
    for (CMeasureChannel* ch : doc.Channels()) {
      if (ch->id != c.channel) continue;
      ASSERT_GT(ch->SampleCount(), before);
      CChannelReader reader(*ch);
      reader.Seek(ch->SampleCount());
      const double value = reader.Peek() * ch->Info().fullScale / 4095.0;
      EXPECT_GE(value, c.low) << ch->name;
      EXPECT_LE(value, c.high) << ch->name;
    }
    b.link.ReleaseDevice(search_mode::kApplication);
  }
}

TEST(SimEndToEnd, UnplugWhileStreamingKeepsTheWindowAndTheLinkReconnects) {
  Bench b("voq");
  ASSERT_TRUE(b.link.Poll());
  CQuorvelDoc* doc = b.link.CurrentDocument();
  b.link.Send(0x3502, 0x1000);
  b.Run(1000, true);
  b.backend.WithDevice([&](SimDevice& d) { d.Faults().unplugAtMs = b.clock.NowMs() + 500; });
  b.Run(1000, true);
  EXPECT_EQ(b.link.State(), LinkState::NotConnected);
  EXPECT_EQ(b.host.disconnected, 1);
  EXPECT_FALSE(doc->connected);
  const std::int64_t kept = doc->Channels().front()->SampleCount();
  EXPECT_GT(kept, 0);

  b.backend.WithDevice([](SimDevice& d) { d.PowerCycle(); });
  ASSERT_TRUE(b.link.Poll());
  EXPECT_EQ(b.link.CurrentDocument(), doc);
  EXPECT_EQ(b.host.opened.size(), 1u);
  EXPECT_TRUE(doc->connected);
  EXPECT_EQ(doc->Channels().front()->SampleCount(), kept);
  b.link.ReleaseDevice(search_mode::kApplication);
}

}  // namespace
}  // namespace quorvel
