// Each simulated family end to end through the real link and documents, on a stepped clock: no
// reader thread, the test runs the receive steps, so every run is the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <thread>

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
    // The device runs lazily, on the link's reads: bring it to the clock's time before counting.
    auto stats = [&b] {
      return b.backend.WithDevice([&b](SimDevice& d) {
        d.AdvanceTo(b.clock.NowMs());
        return d.Stats();
      });
    };
    const SimStats first = stats();
    const std::uint64_t firstMs = b.clock.NowMs();
    std::vector<std::int64_t> counts;
    for (CMeasureChannel* channel : doc.Channels()) counts.push_back(channel->SampleCount());
    b.Run(10000, true);
    const SimStats last = stats();
    const std::uint64_t elapsedMs = b.clock.NowMs() - firstMs;  // a read may pass the 10 s a little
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
      // At its rate to the sample: whole samples are due at each millisecond.
      const double due = double(sim->rate) * double(elapsedMs) / 1000.0;
      EXPECT_NEAR(double(last.samplesMeasured[k] - first.samplesMeasured[k]), due, 1.0);
      EXPECT_EQ(std::uint64_t(doc.Channels()[i]->SampleCount() - counts[i]),
                last.samplesSent[k] - first.samplesSent[k]);
      perTick += (sim->rate * kTickMs + 999) / 1000;
    }
    // The rest is what was measured since the chart's last fetch took effect (the device acts on
    // a message a little after it arrives): within two ticks' worth, not a growing backlog.
    EXPECT_LE(b.backend.WithDevice([](SimDevice& d) { return d.SamplesHeld(); }), 2 * perTick);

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

// The reader thread as the application runs it, against the busiest family and its buffer as
// the simulator states it (sim_timing::kMaxBufferedSamples, about 3 s of VOQ), counted at the
// source. A reader that takes 10 ms a step moves at most 1 600 samples/s against VOQ's 2 543 and
// overflows the buffer within the run; one that is only held up for a moment by a busy machine
// does not.
TEST(SimEndToEnd, TheReaderThreadStoresEverySampleTheBusiestFamilyMeasures) {
  using namespace std::chrono_literals;
  using Steady = std::chrono::steady_clock;
  SimBackend backend(SimFamily::VOQ, SteadyClock::Instance());
  testing::FakeDocumentHost host;
  QueuedExecutor ui;
  CUsbLink link{backend, host, ui};
  auto pumpUntil = [&ui](auto done, Steady::duration limit) {
    const auto end = Steady::now() + limit;
    while (!done() && Steady::now() < end)
      if (ui.Drain() == 0) std::this_thread::sleep_for(1ms);
    return done();
  };
  ASSERT_TRUE(link.Poll());
  CQuorvelDoc& doc = *link.CurrentDocument();
  link.Send(0x3502, 0x1000);  // the channel descriptions, as the chart asks
  ASSERT_TRUE(pumpUntil(
      [&] {
        const std::uint16_t announced = doc.announcedChannelCount.load();
        return announced != 0xFFFF && announced != 0 && doc.ChannelCount() == announced;
      },
      10s));
  // Fetches every 100 ms, as the chart does.
  auto fetchFor = [&](Steady::duration d) {
    const auto end = Steady::now() + d;
    for (auto next = Steady::now(); Steady::now() < end;) {
      if (Steady::now() >= next) {
        link.Send(0x3502, 0x7000);
        next += 100ms;
      }
      if (ui.Drain() == 0) std::this_thread::sleep_for(1ms);
    }
  };
  auto stats = [&] {
    return backend.WithDevice([](SimDevice& d) {
      d.AdvanceTo(SteadyClock::Instance().NowMs());
      return d.Stats();
    });
  };
  fetchFor(1s);  // empties what the device held while its channels were described
  const SimStats first = stats();
  std::map<std::uint16_t, std::int64_t> stored;
  for (CMeasureChannel* c : doc.Channels()) stored[c->id] = c->SampleCount();
  constexpr int kSeconds = 12;
  fetchFor(std::chrono::seconds(kSeconds));
  const SimStats last = stats();
  std::uint64_t measured = 0;
  for (std::size_t k = 0; k < last.samplesMeasured.size(); ++k)
    measured += last.samplesMeasured[k] - first.samplesMeasured[k];
  EXPECT_GT(measured, 2543u * kSeconds * 9 / 10);
  EXPECT_EQ(last.samplesOverrun - first.samplesOverrun, 0u)
      << "of " << measured << " samples measured, the device lost these: the reader fell behind";
  // The last fetch's samples are still on their way: wait until what the device handed out and
  // what the document stored agree, then show any difference channel by channel.
  auto storedSinceFirst = [&](CMeasureChannel* c) {
    return static_cast<std::uint64_t>(c->SampleCount() - stored[c->id]);
  };
  auto agree = [&](const SimStats& now) {
    for (CMeasureChannel* c : doc.Channels())
      if (storedSinceFirst(c) != now.samplesSent[c->id >> 8] - first.samplesSent[c->id >> 8])
        return false;
    return true;
  };
  pumpUntil([&] { return agree(stats()); }, 5s);
  const SimStats end = stats();
  for (CMeasureChannel* c : doc.Channels()) {
    SCOPED_TRACE(::testing::Message() << "channel " << std::hex << c->id);
    EXPECT_EQ(storedSinceFirst(c), end.samplesSent[c->id >> 8] - first.samplesSent[c->id >> 8]);
  }
  link.ReleaseDevice(search_mode::kApplication);
}

}  // namespace
}  // namespace quorvel
