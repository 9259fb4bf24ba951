// The front-end programmer through LibusbBackend and the real libusb, on the mock bus, against the
// simulated VOQ's bridge: bridge frames of up to 130 words travel as interrupt OUT transfers of
// several packets, replies come back through the link's receive step.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "firmware/STM32UARTBootloader.h"
#include "link/UsbLink.h"
#include "sim/SimDevice.h"
#include "sim/UsbDescriptors.h"
#include "support/FakeDocumentHost.h"
#include "support/HexFixtures.h"
#include "usb/LibusbBackend.h"
#include "usb/MockUsbBus.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;

struct FrontEndOnUsbThreaded : ::testing::Test {
  void SetUp() override {
    if (!testing::UnderUmockdev()) GTEST_SKIP() << "the umockdev preload is not active";
    port = bus.Plug(
        testing::MakeSimGadget(*voq, sim::UsbDescriptors::Application(sim::MsOsStyle::MsOs20)));
  }
  // Polls as the main window does until the device window is open.
  bool ConnectApplication() {
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < end) {
      if (link.State() == LinkState::NotConnected) link.Poll();
      ui.Drain();
      if (link.CurrentDocument() != nullptr) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  std::unique_ptr<SimDevice> voq = MakeSimDevice(SimFamily::VOQ, SteadyClock::Instance());
  testing::MockUsbBus bus;
  int port = -1;
  LibusbBackend backend;
  testing::FakeDocumentHost host;
  QueuedExecutor ui;
  CUsbLink link{backend, host, ui};
  CSTM32UARTBootloader boot{link};
  testing::TempFolder dir;
};

TEST_F(FrontEndOnUsbThreaded, ProgramsVerifiesAndStartsTheFrontEnd) {
  // 255-byte records: write frames of 130 words, read-back in pieces of one reply.
  const auto image = testing::RandomBytes(1500, 31);
  testing::WriteFile(dir / "fe.hex", testing::HexText(0x08000000, image, 255));
  boot.SetFirmwarePath(dir / "fe.hex");
  ASSERT_TRUE(ConnectApplication());
  link.ReleaseForFrontEnd(boot.Bridge());
  ASSERT_TRUE(boot.Connect(2)) << boot.LastDetail();
  ASSERT_TRUE(boot.Program()) << boot.LastDetail();
  ASSERT_TRUE(boot.Verify()) << boot.LastDetail();
  EXPECT_TRUE(boot.Leave()) << boot.LastDetail();
  link.SetReplyTarget(nullptr);
  link.ReleaseDevice(search_mode::kApplication);
  bus.WithDeviceLocked(port, [&] {
    const auto flash = voq->Bridge()->FrontEnd().Flash();
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
    EXPECT_EQ(voq->Bridge()->FrontEnd().StartedAt(), 0x08000000u);
  });
}

}  // namespace
}  // namespace quorvel
