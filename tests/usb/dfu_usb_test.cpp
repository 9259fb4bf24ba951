// The simulated DfuSe bootloader on the mock bus, through the real libusb: dfu-util, a DFU host we
// did not write, lists it, downloads to it and uploads from it byte for byte; CDfu programs,
// verifies and leaves the same model through LibusbBackend.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>

#include "cli/Ctl.h"
#include "firmware/Dfu.h"
#include "link/UsbLink.h"
#include "sim/SimDevice.h"
#include "sim/UsbDescriptors.h"
#include "support/HexFixtures.h"
#include "usb/LibusbBackend.h"
#include "usb/MockUsbBus.h"
#include "usb/ProbedBackend.h"
#include "usb/ReEnumerator.h"

namespace quorvel {
namespace {

using testing::HaveTool;
using testing::RandomBytes;
using testing::ReadBytes;
using testing::Shell;
using testing::TempFolder;
using testing::WriteBytes;

// Each test starts with the simulated device already in its bootloader and plugged once under its
// bootloader descriptors. Nothing replugs it here, so 'port' keeps naming the same slot even after
// the device has started its firmware.
struct DfuOnUsbThreaded : ::testing::Test {
  void SetUp() override {
    if (!testing::UnderUmockdev()) GTEST_SKIP() << "the umockdev preload is not active";
    device->EnterBootloader();
    port = bus.Plug(
        testing::MakeSimGadget(*device, sim::UsbDescriptors::Bootloader(sim::MsOsStyle::MsOs20)));
  }
  // Copies n flash bytes under the bus lock, so the result stays stable while the bus goes on
  // serving the device. The address is turned into an index by subtracting the flash base: with a
  // base of 0x08000000, 0x08004000 becomes 0x4000. The caller keeps address and length inside the
  // flash.
  std::vector<std::uint8_t> FlashAt(std::uint32_t address, std::size_t n) {
    std::vector<std::uint8_t> out;
    bus.WithDeviceLocked(port, [&] {
      const auto& f = device->Bootloader().Flash();
      out.assign(f.begin() + (address - sim::kSimFlashBase),
                 f.begin() + (address - sim::kSimFlashBase) + long(n));
    });
    return out;
  }

  // Declared before the bus, so it is destroyed after it: the plugged gadget was made from this
  // device.
  std::unique_ptr<SimDevice> device = MakeSimDevice(SimFamily::VOQ, SteadyClock::Instance());
  testing::MockUsbBus bus;
  int port = -1;
  TempFolder dir;
};

// dfu-util once the mock bus has seen the last one go: umockdev tells of a client that ended
// asynchronously, and until then its claim on the interface stands (the kernel drops it at once).
bool DfuUtil(const std::string& args) {
  // Up to ten tries with 0.2 s between them, ending at the first success: two failures cost 0.4 s
  // of sleep. A command that can never work is reported as failed only after the tenth try.
  return Shell("for try in 1 2 3 4 5 6 7 8 9 10; do dfu-util " + args +
               " && exit 0; sleep 0.2; done; exit 1");
}

TEST_F(DfuOnUsbThreaded, DfuUtilListsDownloadsAndUploadsByteForByte) {
  if (!HaveTool("dfu-util")) GTEST_SKIP() << "dfu-util is not installed";
  const auto list = dir / "list.txt";
  // Needs no retry: no earlier client has used this freshly made bus.
  ASSERT_TRUE(Shell("dfu-util -l > " + list.string()));
  const std::string listed = testing::ReadText(list);
  EXPECT_NE(listed.find("Found DFU: [1209:0002]"), std::string::npos) << listed;
  EXPECT_NE(listed.find("@Internal Flash  /0x08000000/128*002Kg"), std::string::npos) << listed;

  const auto image = RandomBytes(10000, 21);
  WriteBytes(dir / "fw.bin", image);
  // 0x4000 / 2048 = 8, so the image starts exactly on sector 8 of the listed 2 KB sectors; its
  // 10000 bytes end inside sector 12.
  ASSERT_TRUE(DfuUtil("-d 1209:0002 -a 0 -s 0x08004000 -D " + (dir / "fw.bin").string()));
  EXPECT_EQ(FlashAt(0x08004000, image.size()), image);
  // The length after the address bounds the upload, so the file can be compared whole with the
  // image.
  ASSERT_TRUE(DfuUtil("-d 1209:0002 -a 0 -s 0x08004000:10000 -U " + (dir / "up.bin").string()));
  EXPECT_EQ(ReadBytes(dir / "up.bin"), image);

  // A standard host leaves with a zero-length download; the firmware starts.
  ASSERT_TRUE(DfuUtil("-d 1209:0002 -a 0 -s 0x08004000:leave -D " + (dir / "fw.bin").string()));
  bus.WithDeviceLocked(port, [&] { EXPECT_FALSE(device->InBootloader()); });
}

// The least CDfu needs: a fixed bootloader state and an opened device. It owns the device and
// lends out a plain pointer, which is null until 'device' is set.
class Connection final : public DfuConnection {
 public:
  LinkState State() const override { return LinkState::Bootloader; }
  UsbDevice* Device() const override { return device.get(); }
  std::unique_ptr<UsbDevice> device;
};

TEST_F(DfuOnUsbThreaded, CDfuProgramsVerifiesAndLeavesThroughLibusb) {
  // Declared before the connection, so the opened device is closed before its backend goes away.
  LibusbBackend backend;
  Connection connection;
  // The first open of a device may come before its descriptors are read.
  connection.device = testing::OpenProbed(backend, UsbInterface::Bootloader).device;
  ASSERT_TRUE(connection.device);
  auto image = RandomBytes(20000, 22);
  // The simulated firmware takes its version from this tag at offset 0x100: the bytes 5 and 1 come
  // back as 0x0501 below. It must be in the image before the HEX file is written.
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

using testing::ReEnumerator;

TEST(DfuCtlOnUsbThreaded, QuorvelctlFlashRestartsProgramsVerifiesAndLeaves) {
  if (!testing::UnderUmockdev()) GTEST_SKIP() << "the umockdev preload is not active";
  auto device = MakeSimDevice(SimFamily::PalvaMotion, SteadyClock::Instance());
  testing::MockUsbBus bus;
  TempFolder dir;
  auto image = RandomBytes(40000, 23);
  const std::vector<std::uint8_t> tag = {'Q', 'V', 'F', 'W', 2, 9};
  std::copy(tag.begin(), tag.end(), image.begin() + 0x100);
  testing::WriteFile(dir / "fw.hex", testing::HexText(0x08000000, image, 32));
  std::istringstream in;
  std::ostringstream out, err;
  int code = -1;
  // Declared after the bus and the device, so its thread is joined before either is destroyed. The
  // constructor plugs the application face, so the command finds a device at once.
  ReEnumerator usb(bus, *device);
  code = cli::RunCtl({"flash", (dir / "fw.hex").string()}, in, out, err);
  ASSERT_EQ(code, 0) << err.str() << out.str();
  EXPECT_NE(out.str().find("Restarting the device into its bootloader"), std::string::npos);
  EXPECT_NE(out.str().find("SW Version: 2.9"), std::string::npos) << out.str();
  // The slot is asked for only now, because each change of face plugs the device anew and may give
  // it another one.
  bus.WithDeviceLocked(usb.port(), [&] {
    const auto& flash = device->Bootloader().Flash();
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
    EXPECT_FALSE(device->InBootloader());
  });
}

TEST(DfuCtlOnUsbThreaded, ABootloaderThatNeverAppearsFailsAfterTenSecondsAndFlashingAgainWorks) {
  if (!testing::UnderUmockdev()) GTEST_SKIP() << "the umockdev preload is not active";
  auto device = MakeSimDevice(SimFamily::BiocideSensor, SteadyClock::Instance());
  // Set before the ReEnumerator starts its thread, which reads the device from then on.
  device->Faults().bootloaderNeverAppears = true;
  testing::MockUsbBus bus;
  TempFolder dir;
  testing::WriteFile(dir / "fw.hex", testing::HexText(0x08000000, RandomBytes(4096, 24)));
  std::istringstream in;
  std::ostringstream out, err;
  ReEnumerator usb(bus, *device);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(cli::RunCtl({"flash", (dir / "fw.hex").string()}, in, out, err), 69);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(err.str(), "quorvelctl: the bootloader did not appear within 10 s\n");
  // The lower bound shows that the full wait was served; the upper one leaves 3 s for everything
  // else in the run.
  EXPECT_GE(took, std::chrono::seconds(10));
  EXPECT_LT(took, std::chrono::seconds(13));
  // Read before the power cycle: a count taken afterwards could already include the new plug, and
  // the wait below would then run into its limit.
  const int plugs = usb.plugs();
  // The ReEnumerator's thread reads the device under this same lock, so it sees both changes
  // together.
  bus.WithDeviceLocked(usb.port(), [&] {
    device->Faults().bootloaderNeverAppears = false;
    device->PowerCycle();  // the technician switches it off and on again
  });
  ASSERT_TRUE(usb.WaitForPlugAfter(plugs));
  std::ostringstream out2, err2;
  EXPECT_EQ(cli::RunCtl({"flash", (dir / "fw.hex").string()}, in, out2, err2), 0) << err2.str();
}

}  // namespace
}  // namespace quorvel
