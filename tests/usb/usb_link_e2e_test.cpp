// CUsbLink, unchanged, on LibusbBackend and the real libusb, talking to a simulated VOQ on the
// umockdev bus: connection poll, identification, unplug and replug.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "chart/MeasureChannel.h"
#include "link/UsbLink.h"
#include "sim/SimDevice.h"
#include "support/FakeDocumentHost.h"
#include "usb/LibusbBackend.h"
#include "usb/MockUsbBus.h"
#include "usb/ProbedBackend.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct LostRecorder : LinkObserver {
  void DeviceLost() override {
    at = Clock::now();
    lost.store(true);
  }
  std::atomic<bool> lost{false};
  Clock::time_point at;
};

struct UsbLinkThreadedTest : ::testing::Test {
  void SetUp() override {
    if (!testing::UnderUmockdev()) GTEST_SKIP() << "the umockdev preload is not active";
    link.SetObserver(&observer);
  }
  int PlugVoq() {
    return bus.Plug(
        testing::MakeSimGadget(*voq, sim::UsbDescriptors::Application(sim::MsOsStyle::MsOs20)));
  }
  // The user-interface thread's part: runs what the reader handed over until 'done' or 'limit'.
  template <typename Done>
  bool PumpUntil(Done done, std::chrono::milliseconds limit = 2000ms) {
    const auto end = Clock::now() + limit;
    while (!done() && Clock::now() < end) {
      if (ui.Drain() == 0) std::this_thread::sleep_for(1ms);
    }
    return done();
  }

  std::unique_ptr<SimDevice> voq = MakeSimDevice(SimFamily::VOQ, SteadyClock::Instance());
  testing::MockUsbBus bus;
  testing::ProbedLibusbBackend backend;
  testing::FakeDocumentHost host;
  QueuedExecutor ui;
  LostRecorder observer;
  CUsbLink link{backend, host, ui};
};

TEST_F(UsbLinkThreadedTest, PollOpensTheDeviceAndItsIdentificationOpensTheDocument) {
  EXPECT_FALSE(link.Poll());  // nothing plugged yet
  PlugVoq();
  ASSERT_TRUE(link.Poll());
  EXPECT_EQ(link.State(), LinkState::Application);
  EXPECT_TRUE(link.Identified());
  EXPECT_EQ(host.opened, std::vector<DocTemplate>{DocTemplate::VOQ});
  EXPECT_EQ(link.InPipe(), sim::kSimInterruptInPipe);
  EXPECT_EQ(link.OutPipe(), sim::kSimInterruptOutPipe);
  EXPECT_EQ(link.InMaxPacket(), sim::kSimMaxPacketSize);
  link.ReleaseDevice(search_mode::kApplication);
  EXPECT_EQ(link.State(), LinkState::NotConnected);
}

TEST_F(UsbLinkThreadedTest, UnplugIsNoticedPromptlyAndTheReplugConnectsAgain) {
  const int port = PlugVoq();
  ASSERT_TRUE(link.Poll());
  ASSERT_TRUE(link.Identified());
  // The reader thread is blocked in one of its reads: the unplug must wake it.
  ASSERT_TRUE(bus.WaitForWaitingRead(port, bus.WaitingReads(port)));

  const auto pulled = Clock::now();
  bus.Unplug(port);
  // The wake-up of a waiting read is timed in the backend's own test with a read that only the
  // unplug can end; here the link must notice within its silence limit, and the time is recorded.
  ASSERT_TRUE(PumpUntil([&] { return observer.lost.load(); }, 10s)) << "unplug not noticed";
  RecordProperty(
      "unplug_to_device_lost_us",
      static_cast<int>(
          std::chrono::duration_cast<std::chrono::microseconds>(observer.at - pulled).count()));
  EXPECT_EQ(link.State(), LinkState::NotConnected);
  EXPECT_EQ(host.disconnected, 1);
  EXPECT_FALSE(link.Poll());

  PlugVoq();
  ASSERT_TRUE(link.Poll());
  EXPECT_TRUE(link.Identified());
  EXPECT_EQ(link.State(), LinkState::Application);
  link.ReleaseDevice(search_mode::kApplication);
}

// The reader thread against the busiest family, counted at the source. The device holds 0.4 s of
// samples (its buffer stated in the simulator, made smaller here): a reader slower than the device
// measures (VOQ: 2 543 samples/s) overflows it within the run, and the lost samples are counted
// where they are lost rather than inferred from a shortfall at the host.
TEST_F(UsbLinkThreadedTest, TheReaderStoresEverySampleTheBusiestFamilyMeasures) {
  SimOptions small;
  small.bufferedSamples = 1024;
  voq = MakeSimDevice(SimFamily::VOQ, SteadyClock::Instance(), small);
  const int port = PlugVoq();
  ASSERT_TRUE(link.Poll());
  CQuorvelDoc& doc = *link.CurrentDocument();
  link.Send(0x3502, 0x1000);  // the channel descriptions, as the chart asks
  ASSERT_TRUE(PumpUntil(
      [&] {
        const std::uint16_t announced = doc.announcedChannelCount.load();
        return announced != 0xFFFF && announced != 0 && doc.ChannelCount() == announced;
      },
      10s));
  // Fetches every 100 ms, as the chart does.
  auto fetchFor = [&](Clock::duration d) {
    const auto end = Clock::now() + d;
    for (auto next = Clock::now(); Clock::now() < end;) {
      if (Clock::now() >= next) {
        link.Send(0x3502, 0x7000);
        next += 100ms;
      }
      if (ui.Drain() == 0) std::this_thread::sleep_for(1ms);
    }
  };
  auto stats = [&] {
    SimStats out;
    bus.WithDeviceLocked(port, [&] { out = voq->Stats(); });
    return out;
  };
  fetchFor(1s);  // empties what the device held while its channels were described
  const SimStats first = stats();
  std::map<std::uint16_t, std::int64_t> stored;
  for (CMeasureChannel* c : doc.Channels()) stored[c->id] = c->SampleCount();
  fetchFor(4s);
  const SimStats last = stats();
  std::uint64_t measured = 0;
  for (std::size_t k = 0; k < last.samplesMeasured.size(); ++k)
    measured += last.samplesMeasured[k] - first.samplesMeasured[k];
  EXPECT_GT(measured, 2500u * 4 * 9 / 10);
  EXPECT_EQ(last.samplesOverrun - first.samplesOverrun, 0u)
      << "of " << measured << " samples measured, the device lost these: the reader fell behind";
  // Everything handed out reaches the document once.
  auto storedSinceFirst = [&](CMeasureChannel* c) {
    return static_cast<std::uint64_t>(c->SampleCount() - stored[c->id]);
  };
  // The last fetch's samples are still on their way: wait until what the device handed out and
  // what the document stored agree, then show any difference channel by channel.
  auto agree = [&](const SimStats& now) {
    for (CMeasureChannel* c : doc.Channels())
      if (storedSinceFirst(c) != now.samplesSent[c->id >> 8] - first.samplesSent[c->id >> 8])
        return false;
    return true;
  };
  PumpUntil([&] { return agree(stats()); }, 5s);
  const SimStats end = stats();
  for (CMeasureChannel* c : doc.Channels()) {
    SCOPED_TRACE(::testing::Message() << "channel " << std::hex << c->id);
    EXPECT_EQ(storedSinceFirst(c), end.samplesSent[c->id >> 8] - first.samplesSent[c->id >> 8]);
  }
  link.ReleaseDevice(search_mode::kApplication);
}

}  // namespace
}  // namespace quorvel
