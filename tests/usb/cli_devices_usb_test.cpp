// A production station: several devices on one bus, each chosen by its port path or serial number,
// several quorvelctl processes at once, and the udev probe that grants access by interface GUID.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/CliSession.h"
#include "sim/SimDevice.h"
#include "sim/UsbDescriptors.h"
#include "support/HexFixtures.h"
#include "usb/CtlInProcess.h"
#include "usb/MockUsbBus.h"
#include "usb/ReEnumerator.h"

namespace quorvel {
namespace {

using testing::RandomBytes;
using testing::ReadText;
using testing::ReEnumerator;
using testing::TempFolder;

using testing::Ctl;
using testing::CtlRun;

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::string Binary(const char* name) {
  const char* dir = std::getenv("QUORVEL_BINARY_DIR");
  return std::string(dir ? dir : ".") + "/" + name;
}

// A HEX image that the simulated firmware reports as version major.minor once it runs.
std::vector<std::uint8_t> Firmware(std::uint8_t major, std::uint8_t minor, unsigned seed) {
  auto image = RandomBytes(8192, seed);
  const std::array<std::uint8_t, 6> tag = {'Q', 'V', 'F', 'W', major, minor};
  std::copy(tag.begin(), tag.end(), image.begin() + 0x100);
  return image;
}

struct Station : ::testing::Test {
  void SetUp() override {
    if (!testing::UnderUmockdev()) GTEST_SKIP() << "the umockdev preload is not active";
  }
  // Plugs a device at hub port 'hubPort' whose USB serial number string is 'serial'.
  SimDevice& Add(SimFamily family, int hubPort, const std::string& serial) {
    devices.push_back(MakeSimDevice(family, SteadyClock::Instance()));
    usb.push_back(std::make_unique<ReEnumerator>(bus, *devices.back(), hubPort, serial));
    return *devices.back();
  }
  std::vector<std::uint8_t> FlashOf(std::size_t i, std::size_t n) {
    std::vector<std::uint8_t> bytes;
    bus.WithDeviceLocked(usb[i]->port(), [&] {
      const auto& f = devices[i]->Bootloader().Flash();
      bytes.assign(f.begin(), f.begin() + long(n));
    });
    return bytes;
  }

  testing::MockUsbBus bus;
  std::vector<std::unique_ptr<SimDevice>> devices;
  std::vector<std::unique_ptr<ReEnumerator>> usb;  // destroyed first: they use the devices
  TempFolder dir;

  void TearDown() override { usb.clear(); }
};

TEST_F(Station, ListShowsEveryDeviceAndCommandsRefuseToGuessBetweenThem) {
  Add(SimFamily::VOQ, 1, "QV-A");
  Add(SimFamily::PalvaMotion, 2, "QV-B");

  CtlRun r = Ctl({"list"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out.rfind("1-1  1209:0001  application  serial QV-A  VOQ  SW 3.2\n", 0), 0u) << r.out;
  EXPECT_TRUE(Has(r.out, "\n1-2  1209:0001  application  serial QV-B  PALVA Motion  SW ")) << r.out;
  r = Ctl({"list", "--json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(Has(r.out,
                  "{\"port\": \"1-1\", \"vid_pid\": \"1209:0001\", \"mode\": "
                  "\"application\", \"serial\": \"QV-A\", \"family\": \"VOQ\", "
                  "\"sw_version\": \"3.2\"}\n"))
      << r.out;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2) << r.out;

  r = Ctl({"info"});
  EXPECT_EQ(r.exitCode, 64);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(Has(r.err,
                  "quorvelctl: 2 devices are connected; choose one with --port PATH or "
                  "--serial S:\n"
                  "  1-1  1209:0001  application  serial QV-A\n"
                  "  1-2  1209:0001  application  serial QV-B\n"))
      << r.err;

  r = Ctl({"info", "--port", "1-2"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(Has(r.out, "Device:        PALVA Motion\n")) << r.out;
  r = Ctl({"--serial", "QV-A", "info", "--json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out.rfind("{\"device\": \"VOQ\", ", 0), 0u) << r.out;
  r = Ctl({"info", "--serial", "QV-C"});
  EXPECT_EQ(r.exitCode, 69);
  EXPECT_EQ(r.err, "quorvelctl: no device with the serial number 'QV-C'\n");
}

// umockdev names the socket through which a process hears of plugged devices after the number of
// its netlink descriptor, so processes started alike would share one and all but one would miss
// the re-enumeration: each child gets its descriptor numbers shifted by 'count' open files.
// Returns the start of a shell command that runs the program following it so.
std::string SpareDescriptors(int count) {
  return "bash -c 'for fd in $(seq 3 " + std::to_string(2 + count) +
         "); do eval \"exec $fd</dev/null\"; done; exec \"$0\" \"$@\"' ";
}

// Four processes, each with its own --port and image, program four devices at the same time; each
// follows its device into the bootloader and back by the port path and verifies its own image.
TEST_F(Station, FourParallelFlashRunsEachVerifyTheirOwnImage) {
  constexpr int kDevices = 4;
  std::vector<std::vector<std::uint8_t>> images;
  for (int i = 0; i < kDevices; ++i) {
    Add(SimFamily::PalvaMotion, i + 1, "QV-" + std::to_string(i));
    images.push_back(Firmware(4, std::uint8_t(i), 40 + unsigned(i)));
    testing::WriteFile(dir / ("fw" + std::to_string(i) + ".hex"),
                       testing::HexText(0x08000000, images.back(), 32));
  }
  std::vector<int> codes(kDevices, -1);
  std::vector<std::thread> runs;
  for (int i = 0; i < kDevices; ++i) {
    runs.emplace_back([&, i] {
      const std::string n = std::to_string(i);
      codes[i] = testing::RunShell(
          SpareDescriptors(40 + 5 * i) + Binary("quorvelctl") + " --port 1-" +
          std::to_string(i + 1) + " flash --json " + (dir / ("fw" + n + ".hex")).string() + " >" +
          (dir / ("out" + n)).string() + " 2>" + (dir / ("err" + n)).string());
    });
  }
  for (std::thread& t : runs) t.join();
  for (int i = 0; i < kDevices; ++i) {
    SCOPED_TRACE(i);
    const std::string n = std::to_string(i);
    EXPECT_EQ(codes[i], 0) << ReadText(dir / ("err" + n));
    EXPECT_EQ(ReadText(dir / ("out" + n))
                  .rfind("{\"port\": \"1-" + std::to_string(i + 1) + "\", \"file\": \"" +
                             (dir / ("fw" + n + ".hex")).string() +
                             "\", \"bytes\": 8192, \"verified\": true, \"sw_version\": \"4." + n +
                             "\", \"target\": \"main\", \"erase_ms\": ",
                         0),
              0u)
        << ReadText(dir / ("out" + n));
    EXPECT_EQ(FlashOf(std::size_t(i), images[i].size()), images[i]);
  }
}

// A flash run that named no port (the device appeared after the selection) locks the port of the
// device it opened: a run holding that device makes it stop before anything is sent, runs holding
// other devices do not.
TEST_F(Station, FlashWithoutAPortLocksThePortOfTheDeviceItOpened) {
  Add(SimFamily::PalvaMotion, 2, "QV-P");
  const auto image = Firmware(4, 3, 52);
  testing::WriteFile(dir / "fw.hex", testing::HexText(0x08000000, image, 32));
  const std::filesystem::path run = dir / "run";
  std::filesystem::create_directories(run / "quorvel");
  const char* before = std::getenv("XDG_RUNTIME_DIR");
  const std::string saved = before ? before : "";
  ::setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
  const auto hold = [&](const char* name) {
    const int fd = ::open((run / "quorvel" / name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << name;
    return fd;
  };
  const auto flash = [&] {
    cli::DeviceOptions options;  // no port: as after a selection that found no device yet
    cli::FlashRequest request;
    request.path = (dir / "fw.hex").string();
    request.json = true;
    std::ostringstream out, err;
    const int code = cli::RunFlash(options, request, out, err);
    return CtlRun{code, out.str(), err.str()};
  };

  int fd = hold("flash-1_2.lock");
  CtlRun r = flash();
  ::close(fd);
  EXPECT_EQ(r.exitCode, 69) << r.err;
  EXPECT_TRUE(Has(r.err, "the device on port 1-2 is busy")) << r.err;
  EXPECT_TRUE(Has(r.out, "{\"port\": \"1-2\", ")) << "the refusal names the port too: " << r.out;
  EXPECT_FALSE(Has(r.out, "Restarting")) << r.out;
  bool inBootloader = true;
  bus.WithDeviceLocked(usb[0]->port(), [&] { inBootloader = devices[0]->InBootloader(); });
  EXPECT_FALSE(inBootloader);

  const int others[] = {hold("flash-1_1.lock"), hold("flash-any.lock")};
  r = flash();
  for (int other : others) ::close(other);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out.rfind("{\"port\": \"1-2\", \"file\": ", 0), 0u) << r.out;
  EXPECT_EQ(FlashOf(0, image.size()), image);
  if (before)
    ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
  else
    ::unsetenv("XDG_RUNTIME_DIR");
}

// What a script tells apart: the device refused (1) and the device went away (69).
TEST_F(Station, FlashTellsARefusalFromADeviceThatLeft) {
  SimDevice& refuses = Add(SimFamily::PalvaMotion, 1, "QV-R");
  SimDevice& leaves = Add(SimFamily::PalvaMotion, 2, "QV-L");
  refuses.Bootloader().Faults().programErrorAt = 0x08000800;
  leaves.Bootloader().Faults().unplugAfterBlocks = 2;
  testing::WriteFile(dir / "fw.hex", testing::HexText(0x08000000, Firmware(4, 1, 50), 32));

  CtlRun r = Ctl({"--port", "1-1", "flash", (dir / "fw.hex").string()});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_TRUE(Has(r.err, " failed")) << r.err;
  r = Ctl({"--port", "1-2", "flash", (dir / "fw.hex").string()});
  EXPECT_EQ(r.exitCode, 69) << r.err;
}

// The device's own status and the block reach a script; a device unplugged during a front-end run
// is a device that went away (69), as on the main controller's path.
TEST_F(Station, FlashNamesTheDeviceStatusAndAFrontEndUnplugIsNoDevice) {
  SimDevice& refuses = Add(SimFamily::PalvaMotion, 1, "QV-R");
  refuses.Bootloader().Faults().programErrorAt = 0x08000900;
  testing::WriteFile(dir / "fw.hex", testing::HexText(0x08000000, Firmware(4, 1, 51), 32));
  CtlRun r = Ctl({"--port", "1-1", "flash", "--json", (dir / "fw.hex").string()});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_TRUE(
      Has(r.err, "the bootloader reported errPROG (bStatus 0x06) for the block at 0x08000800"))
      << r.err;
  EXPECT_TRUE(Has(r.out, "\"device_status\": \"errPROG\", \"address\": \"0x08000800\"")) << r.out;

  SimDevice& voq = Add(SimFamily::VOQ, 2, "QV-V");
  testing::WriteFile(dir / "fe.hex", testing::HexText(0x08000000, RandomBytes(16384, 52), 32));
  // After the 1 s wait, the sync and the erase: while writing.
  voq.Faults().unplugAtMs = SteadyClock::Instance().NowMs() + 3000;
  r = Ctl({"--port", "1-2", "flash", "--frontend", (dir / "fe.hex").string()});
  EXPECT_EQ(r.exitCode, 69) << r.err;
  EXPECT_TRUE(Has(r.err, "disconnected")) << r.err;
}

// The udev helper as udev runs it: a device of ours (in either mode) is granted, any other is not,
// and one that never answers costs a bounded wait.
TEST_F(Station, UdevProbeGrantsOnlyDevicesThatNameOurInterfaceGuid) {
  const auto application = testing::MakeSimGadget(
      *devices.emplace_back(MakeSimDevice(SimFamily::VOQ, SteadyClock::Instance())),
      sim::UsbDescriptors::Application(sim::MsOsStyle::MsOs20));
  const auto bootloaderV1 = testing::MakeSimGadget(
      *devices.emplace_back(MakeSimDevice(SimFamily::VOQ, SteadyClock::Instance())),
      sim::UsbDescriptors::Bootloader(sim::MsOsStyle::MsOs10));
  const auto foreign = testing::MakeSimGadget(
      *devices.emplace_back(MakeSimDevice(SimFamily::VOQ, SteadyClock::Instance())),
      sim::UsbDescriptors::Application(sim::MsOsStyle::None));
  struct Case {
    const char* what;
    std::shared_ptr<testing::UsbGadget> gadget;
    int exitCode;
  };
  const Case cases[] = {{"ours", application, 0},
                        {"ours in DFU mode, MS OS 1.0", bootloaderV1, 0},
                        {"no GUID named", foreign, 1},
                        {"never answers", std::make_shared<testing::SilentGadget>(), 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int slot = bus.Plug(c.gadget);
    const std::string node = bus.DevNode(slot);  // /dev/bus/usb/BBB/DDD
    const std::string busnum = std::to_string(std::stoi(node.substr(node.size() - 7, 3)));
    const std::string devnum = std::to_string(std::stoi(node.substr(node.size() - 3)));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(testing::RunShell(Binary("quorvel-udev-probe") + " " + busnum + " " + devnum +
                                " >/dev/null"),
              c.exitCode);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    bus.Unplug(slot);
  }
  EXPECT_EQ(testing::RunShell(Binary("quorvel-udev-probe") + " 1 >/dev/null 2>&1"), 64);
}

}  // namespace
}  // namespace quorvel
