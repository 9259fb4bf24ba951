// The simulated DfuSe bootloader on the mock bus, through the real libusb: dfu-util, a DFU host we
// did not write, lists it, downloads to it and uploads from it byte for byte; CDfu programs,
// verifies and leaves the same model through LibusbBackend.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "firmware/Dfu.h"
#include "link/UsbLink.h"
#include "sim/SimDevice.h"
#include "sim/UsbDescriptors.h"
#include "support/HexFixtures.h"
#include "usb/LibusbBackend.h"
#include "usb/MockUsbBus.h"

namespace quorvel {
namespace {

using testing::HaveTool;
using testing::RandomBytes;
using testing::ReadBytes;
using testing::Shell;
using testing::TempFolder;
using testing::WriteBytes;

struct DfuOnUsbThreaded : ::testing::Test {
  void SetUp() override {
    if (!testing::UnderUmockdev()) GTEST_SKIP() << "the umockdev preload is not active";
    device->EnterBootloader();
    port = bus.Plug(
        testing::MakeSimGadget(*device, sim::UsbDescriptors::Bootloader(sim::MsOsStyle::MsOs20)));
  }
  std::vector<std::uint8_t> FlashAt(std::uint32_t address, std::size_t n) {
    std::vector<std::uint8_t> out;
    bus.WithDeviceLocked(port, [&] {
      const auto& f = device->Bootloader().Flash();
      out.assign(f.begin() + (address - sim::kSimFlashBase),
                 f.begin() + (address - sim::kSimFlashBase) + long(n));
    });
    return out;
  }

  std::unique_ptr<SimDevice> device = MakeSimDevice(SimFamily::Voq, SteadyClock::Instance());
  testing::MockUsbBus bus;
  int port = -1;
  TempFolder dir;
};

TEST_F(DfuOnUsbThreaded, DfuUtilListsDownloadsAndUploadsByteForByte) {
  if (!HaveTool("dfu-util")) GTEST_SKIP() << "dfu-util is not installed";
  const auto list = dir / "list.txt";
  ASSERT_TRUE(Shell("dfu-util -l > " + list.string()));
  const std::string listed = testing::ReadText(list);
  EXPECT_NE(listed.find("Found DFU: [1209:0002]"), std::string::npos) << listed;
  EXPECT_NE(listed.find("@Internal Flash  /0x08000000/128*002Kg"), std::string::npos) << listed;

  const auto image = RandomBytes(10000, 21);
  WriteBytes(dir / "fw.bin", image);
  ASSERT_TRUE(Shell("dfu-util -d 1209:0002 -a 0 -s 0x08004000 -D " + (dir / "fw.bin").string()));
  EXPECT_EQ(FlashAt(0x08004000, image.size()), image);
  ASSERT_TRUE(
      Shell("dfu-util -d 1209:0002 -a 0 -s 0x08004000:10000 -U " + (dir / "up.bin").string()));
  EXPECT_EQ(ReadBytes(dir / "up.bin"), image);
}

class Connection final : public DfuConnection {
 public:
  LinkState State() const override { return LinkState::Bootloader; }
  UsbDevice* Device() const override { return device.get(); }
  std::unique_ptr<UsbDevice> device;
};

TEST_F(DfuOnUsbThreaded, CDfuProgramsVerifiesAndLeavesThroughLibusb) {
  LibusbBackend backend;
  Connection connection;
  connection.device = backend.Open(UsbInterface::Bootloader).device;
  ASSERT_TRUE(connection.device);
  auto image = RandomBytes(20000, 22);
  const std::vector<std::uint8_t> tag = {'Q', 'V', 'F', 'W', 5, 1};
  std::copy(tag.begin(), tag.end(), image.begin() + 0x100);
  testing::WriteFile(dir / "fw.hex", testing::HexText(0x08000000, image, 32));
  CDfu dfu(connection);
  dfu.SetFirmwarePath(dir / "fw.hex");
  ASSERT_TRUE(dfu.Program()) << dfu.LastDetail();
  ASSERT_TRUE(dfu.Verify()) << dfu.LastDetail();
  EXPECT_EQ(FlashAt(0x08000000, image.size()), image);
  EXPECT_TRUE(dfu.Leave());
  bus.WithDeviceLocked(port, [&] {
    EXPECT_FALSE(device->InBootloader());
    EXPECT_EQ(device->SoftwareVersion(), 0x0501);
  });
}

}  // namespace
}  // namespace quorvel
