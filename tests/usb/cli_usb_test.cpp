// quorvelctl's commands without --simulate: the real LibusbBackend finds the simulated VOQ that the
// mock bus presents as a usbfs device.
#include <gtest/gtest.h>

#include <QSettings>
#include <chrono>
#include <thread>

#include "sim/SimDevice.h"
#include "sim/UsbDescriptors.h"
#include "usb/CtlInProcess.h"
#include "usb/MockUsbBus.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;

using testing::Ctl;
using testing::CtlRun;

struct CtlOnUsbThreaded : ::testing::Test {
  void SetUp() override {
    if (!testing::UnderUmockdev()) GTEST_SKIP() << "the umockdev preload is not active";
  }
  int Plug(sim::MsOsStyle style) {
    return bus.Plug(testing::MakeSimGadget(*voq, sim::UsbDescriptors::Application(style)));
  }
  std::unique_ptr<SimDevice> voq = MakeSimDevice(SimFamily::VOQ, SteadyClock::Instance());
  testing::MockUsbBus bus;
};

TEST_F(CtlOnUsbThreaded, InfoFindsTheVoqByItsInterfaceGuidAlone) {
  Plug(sim::MsOsStyle::MsOs20);
  const CtlRun r = Ctl({"info"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("Device:        VOQ\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Front end:     VOQ Frontend"), std::string::npos) << r.out;
}

TEST_F(CtlOnUsbThreaded, InfoFindsTheVoqByTheVidPidSettingAlone) {
  Plug(sim::MsOsStyle::None);
  EXPECT_NE(Ctl({"info"}).exitCode, 0);  // no GUID announced, no setting: nothing found
  const CtlRun r = Ctl({"--usb-id", "1209:0001", "info"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("Device:        VOQ\n"), std::string::npos) << r.out;
}

// The settings the GUI reads ("Settings/<key>" of ARVELON/Quorvel); an empty value removes it.
void WriteSetting(const char* key, const char* value) {
  QSettings s(QStringLiteral("ARVELON"), QStringLiteral("Quorvel"));
  const QString name = QStringLiteral("Settings/") + QLatin1String(key);
  if (*value == '\0')
    s.remove(name);
  else
    s.setValue(name, QString::fromLatin1(value));
  s.sync();
}

struct CtlUsbSettings : CtlOnUsbThreaded {
  void TearDown() override {
    WriteSetting("UsbApplicationId", "");
    WriteSetting("UsbBootloaderId", "");
  }
};

// A technician who set UsbApplicationId once need not repeat it; --usb-id still overrides it, and a
// damaged value is named on standard error instead of being dropped in silence.
TEST_F(CtlUsbSettings, InfoUsesTheVidPidSettingTheGuiReads) {
  Plug(sim::MsOsStyle::None);
  WriteSetting("UsbApplicationId", "1209:0001");
  CtlRun r = Ctl({"info"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("Device:        VOQ\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "");

  WriteSetting("UsbApplicationId", "1209:0003");
  EXPECT_NE(Ctl({"info"}).exitCode, 0);
  r = Ctl({"--usb-id", "1209:0001", "info"});
  EXPECT_EQ(r.exitCode, 0) << r.err;

  WriteSetting("UsbApplicationId", "zz:zz");
  WriteSetting("UsbBootloaderId", "1209");
  r = Ctl({"info"});
  EXPECT_NE(r.exitCode, 0);
  EXPECT_NE(r.err.find("quorvelctl: the setting UsbApplicationId is damaged (\"zz:zz\""),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("quorvelctl: the setting UsbBootloaderId is damaged (\"1209\""),
            std::string::npos)
      << r.err;
  r = Ctl({"--usb-id", "1209:0001", "info"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err.find("UsbApplicationId"), std::string::npos) << r.err;
}

TEST_F(CtlOnUsbThreaded, MonitorStreamsAndReportsAnUnplugPromptly) {
  const int port = Plug(sim::MsOsStyle::MsOs20);
  CtlRun r;
  std::chrono::steady_clock::time_point finished;
  std::thread monitor([&] {
    r = Ctl({"monitor", "--seconds", "30"});
    finished = std::chrono::steady_clock::now();
  });
  // Let it stream: readouts appear once a second.
  std::this_thread::sleep_for(2500ms);
  const auto pulled = std::chrono::steady_clock::now();
  bus.Unplug(port);
  monitor.join();
  EXPECT_EQ(r.exitCode, 69);
  EXPECT_EQ(r.err, "quorvelctl: device gone\n");
  EXPECT_NE(r.out.find("Mot I"), std::string::npos) << r.out;
  // Without noticing the unplug it would run on for most of its 30 s.
  EXPECT_LT(finished - pulled, 10s);
}

}  // namespace
}  // namespace quorvel
