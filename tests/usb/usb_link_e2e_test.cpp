// CUsbLink, unchanged, on LibusbBackend and the real libusb, talking to a simulated VOQ on the
// umockdev bus: connection poll, identification, unplug and replug.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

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

}  // namespace
}  // namespace quorvel
