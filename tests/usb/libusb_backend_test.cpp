// LibusbBackend through the real libusb, against simulated devices on the umockdev bus.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <thread>

#include "protocol/DeviceMessage.h"
#include "protocol/MessageCatalogue.h"
#include "sim/SimDevice.h"
#include "usb/LibusbBackend.h"
#include "usb/MockUsbBus.h"
#include "usb/ProbedBackend.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using sim::MsOsStyle;
using sim::UsbDescriptors;
using testing::MockUsbBus;
using testing::OpenProbed;
using Clock = std::chrono::steady_clock;

constexpr std::uint8_t kIn = sim::kSimInterruptInPipe;
constexpr std::uint8_t kOut = sim::kSimInterruptOutPipe;
constexpr std::uint8_t kConnectRequest[] = {0x02, 0x01, 0x00, 0x10};  // words 0x0102, 0x1000
constexpr std::uint16_t kVoqType = 3;
constexpr const char* kSimAppId = "1209:0001";
constexpr const char* kSimBootId = "1209:0002";

struct UsbBackendTest : ::testing::Test {
  void SetUp() override {
    if (!testing::UnderUmockdev()) GTEST_SKIP() << "the umockdev preload is not active";
  }
  int PlugVoq(MsOsStyle style) {
    return bus.Plug(testing::MakeSimGadget(*voq, UsbDescriptors::Application(style)));
  }
  int PlugDfu(MsOsStyle style) {
    return bus.Plug(testing::MakeSimGadget(*voq, UsbDescriptors::Bootloader(style)));
  }

  // The model outlives the bus that serves it; the bus exists before any backend, whose libusb
  // context must see the test bed.
  std::unique_ptr<SimDevice> voq = MakeSimDevice(SimFamily::VOQ, SteadyClock::Instance());
  MockUsbBus bus;
};

// The cases where transfers run on several threads at once (re-run under ThreadSanitizer).
using UsbThreadedTest = UsbBackendTest;

// Identification records in one IN packet (the model packs whole messages back to back).
int CountIdentifications(std::span<const std::uint8_t> packet, int* type) {
  int count = 0;
  for (std::size_t at = 0; at + 4 <= packet.size();) {
    std::uint16_t words[kMaxMessageWords] = {};
    const std::size_t bytes = 2 * std::max(packet[at] & 0xFF, kMinMessageWords);
    std::memcpy(words, packet.data() + at, std::min(bytes, packet.size() - at));
    const MessageView m(words);
    if (m.id() == msg::kIdentification && m.kind() == MessageKind::Record && m.value() == 0) {
      ++count;
      *type = m.payload()[0];
    }
    at += bytes;
  }
  return count;
}

// Reads until an identification record arrives or 'deadline' passes; its device type, or -1.
int ReadIdentification(UsbDevice& d, std::chrono::milliseconds deadline = 2000ms) {
  const auto end = Clock::now() + deadline;
  while (Clock::now() < end) {
    std::uint8_t packet[sim::kSimMaxPacketSize];
    const auto r = d.ReadPipe(kIn, packet, 100ms);
    if (r.result == UsbResult::DeviceGone) return -1;
    int type = -1;
    if (r.ok() && CountIdentifications({packet, r.transferred}, &type) > 0) return type;
  }
  return -1;
}

struct FindCase {
  const char* what;
  MsOsStyle style;
  const char* applicationId;
  bool found;
};

class UsbFindTest : public UsbBackendTest, public ::testing::WithParamInterface<FindCase> {};

TEST_P(UsbFindTest, FindsTheApplicationInterface) {
  const auto& c = GetParam();
  PlugVoq(c.style);
  LibusbBackend backend({c.applicationId, ""});
  auto r = OpenProbed(backend, UsbInterface::Application);
  if (!c.found) {
    EXPECT_EQ(r.status, UsbResult::NotFound);
    EXPECT_EQ(r.device, nullptr);
    return;
  }
  ASSERT_EQ(r.status, UsbResult::Ok) << r.detail;
  // Where it sits and its serial number string, as a production record names them.
  EXPECT_FALSE(r.portPath.empty());
  EXPECT_EQ(r.usbSerial, "SIM0001");
  const auto pipes = r.device->Pipes();
  ASSERT_EQ(pipes.size(), 2u);
  EXPECT_EQ(pipes[0].pipeId, kIn);
  EXPECT_EQ(pipes[0].type, PipeType::Interrupt);
  EXPECT_EQ(pipes[0].maximumPacketSize, sim::kSimMaxPacketSize);
  EXPECT_EQ(pipes[1].pipeId, kOut);
  EXPECT_EQ(r.device->DeviceSpeed(), 2);  // full speed
  // Only one program may hold the interface: a second open of the same device is refused.
  EXPECT_EQ(OpenProbed(LibusbBackend({c.applicationId, ""}), UsbInterface::Bootloader).status,
            UsbResult::NotFound);
}

INSTANTIATE_TEST_SUITE_P(
    Descriptors, UsbFindTest,
    ::testing::Values(FindCase{"GuidMsOs20", MsOsStyle::MsOs20, "", true},
                      FindCase{"GuidMsOs10", MsOsStyle::MsOs10, "", true},
                      FindCase{"VidPidSetting", MsOsStyle::None, kSimAppId, true},
                      FindCase{"NoGuidNoSetting", MsOsStyle::None, "", false},
                      FindCase{"OtherVidPid", MsOsStyle::None, "1209:0003", false},
                      FindCase{"MalformedSetting", MsOsStyle::None, "1209-0001", false}),
    [](const auto& testInfo) { return std::string(testInfo.param.what); });

// Bulk pipes are recorded and carry transfers as bulk URBs; an interface with an endpoint type
// the link cannot use (isochronous) is not opened.
TEST_F(UsbBackendTest, PipeTypesOfTheInterface) {
  bus.Plug(testing::MakeSimGadget(
      *voq, UsbDescriptors::Application(MsOsStyle::MsOs20, {}, PipeType::Isochronous)));
  LibusbBackend backend;
  EXPECT_EQ(OpenProbed(backend, UsbInterface::Application).status, UsbResult::NotFound);

  bus.Plug(testing::MakeSimGadget(
      *voq, UsbDescriptors::Application(MsOsStyle::MsOs20, {}, PipeType::Bulk)));
  auto r = OpenProbed(backend, UsbInterface::Application);
  ASSERT_EQ(r.status, UsbResult::Ok) << r.detail;
  const auto pipes = r.device->Pipes();
  ASSERT_EQ(pipes.size(), 2u);
  EXPECT_EQ(pipes[0].type, PipeType::Bulk);
  EXPECT_EQ(pipes[1].type, PipeType::Bulk);
  EXPECT_EQ(pipes[0].maximumPacketSize, sim::kSimMaxPacketSize);
  ASSERT_EQ(r.device->WritePipe(kOut, kConnectRequest, 100ms).result, UsbResult::Ok);
  EXPECT_EQ(ReadIdentification(*r.device), kVoqType);
}

TEST_F(UsbBackendTest, BootloaderModeOpensOnlyTheDfuInterface) {
  PlugVoq(MsOsStyle::MsOs20);
  LibusbBackend backend;
  EXPECT_EQ(OpenProbed(backend, UsbInterface::Bootloader).status, UsbResult::NotFound);

  PlugDfu(MsOsStyle::MsOs20);
  auto dfu = OpenProbed(backend, UsbInterface::Bootloader);
  ASSERT_EQ(dfu.status, UsbResult::Ok) << dfu.detail;
  EXPECT_TRUE(dfu.device->Pipes().empty());
  // DFU runs on control transfers: the device descriptor comes back through the opened handle.
  std::uint8_t descriptor[18] = {};
  const auto t = dfu.device->ControlTransfer({0x80, 0x06, 0x0100, 0, 18}, descriptor, 500ms);
  ASSERT_EQ(t.result, UsbResult::Ok);
  EXPECT_EQ(t.transferred, 18u);
  EXPECT_EQ(descriptor[10] | descriptor[11] << 8, sim::kSimBootloaderProductId);
  // A request the device does not know stalls, and the handle stays usable.
  std::uint8_t none[4];
  EXPECT_EQ(dfu.device->ControlTransfer({0x80, 0x06, 0x0309, 0, 4}, none, 500ms).result,
            UsbResult::Stall);
  EXPECT_EQ(dfu.device->ControlTransfer({0x80, 0x06, 0x0100, 0, 18}, descriptor, 500ms).result,
            UsbResult::Ok);
}

TEST_F(UsbBackendTest, BootloaderFoundByItsVidPidSetting) {
  PlugDfu(MsOsStyle::None);
  EXPECT_EQ(OpenProbed(LibusbBackend(), UsbInterface::Bootloader).status, UsbResult::NotFound);
  EXPECT_EQ(OpenProbed(LibusbBackend({kSimAppId, ""}), UsbInterface::Bootloader).status,
            UsbResult::NotFound);
  EXPECT_EQ(OpenProbed(LibusbBackend({"", kSimBootId}), UsbInterface::Bootloader).status,
            UsbResult::Ok);
}

TEST_F(UsbBackendTest, ConnectRequestIsAnsweredWithTheIdentification) {
  PlugVoq(MsOsStyle::MsOs20);
  LibusbBackend backend;
  auto r = OpenProbed(backend, UsbInterface::Application);
  ASSERT_EQ(r.status, UsbResult::Ok);
  const auto w = r.device->WritePipe(kOut, kConnectRequest, 100ms);
  EXPECT_EQ(w.result, UsbResult::Ok);
  EXPECT_EQ(w.transferred, sizeof kConnectRequest);
  EXPECT_EQ(ReadIdentification(*r.device), kVoqType);
  EXPECT_EQ(r.device->FlushPipe(kIn), UsbResult::Ok);
}

TEST_F(UsbBackendTest, SilentPipeTimesOutAfterItsTimeout) {
  PlugVoq(MsOsStyle::MsOs20);
  LibusbBackend backend;
  auto r = OpenProbed(backend, UsbInterface::Application);
  ASSERT_EQ(r.status, UsbResult::Ok);
  std::uint8_t packet[64];
  const auto t0 = Clock::now();
  const auto read = r.device->ReadPipe(kIn, packet, 100ms);
  const auto took = Clock::now() - t0;
  EXPECT_EQ(read.result, UsbResult::Timeout);
  EXPECT_EQ(read.transferred, 0u);
  EXPECT_GE(took, 90ms);
  // Only a hang fails here: how late a loaded machine wakes the reader is not the backend's.
  EXPECT_LT(took, 5s);
}

// The reader's loop as CUsbLink runs it: reads (100 ms, as the link's) until something other
// than a timeout.
std::future<std::pair<UsbResult, Clock::time_point>> StartReader(
    UsbDevice& d, std::chrono::milliseconds timeout = 100ms) {
  return std::async(std::launch::async, [&d, timeout] {
    std::uint8_t packet[64];
    for (;;) {
      const auto r = d.ReadPipe(kIn, packet, timeout);
      if (r.result != UsbResult::Timeout && r.result != UsbResult::Ok)
        return std::make_pair(r.result, Clock::now());
    }
  });
}

TEST_F(UsbThreadedTest, UnplugEndsAWaitingReadPromptlyAndEveryLaterTransfer) {
  const int port = PlugVoq(MsOsStyle::MsOs20);
  LibusbBackend backend;
  auto r = OpenProbed(backend, UsbInterface::Application);
  ASSERT_EQ(r.status, UsbResult::Ok);
  // One long read: only the unplug can end it before its timeout, however slow the run.
  constexpr auto kLongRead = 30s;
  const std::uint64_t before = bus.WaitingReads(port);
  auto reader = StartReader(*r.device, kLongRead);
  ASSERT_TRUE(bus.WaitForWaitingRead(port, before)) << "the reader never waits in a read";
  const auto pulled = Clock::now();
  bus.Unplug(port);
  ASSERT_EQ(reader.wait_for(kLongRead / 2), std::future_status::ready)
      << "reader hangs after unplug";
  const auto [result, at] = reader.get();
  EXPECT_EQ(result, UsbResult::DeviceGone);
  RecordProperty(
      "unplug_to_gone_us",
      static_cast<int>(std::chrono::duration_cast<std::chrono::microseconds>(at - pulled).count()));

  std::uint8_t packet[64];
  EXPECT_EQ(r.device->ReadPipe(kIn, packet, 100ms).result, UsbResult::DeviceGone);
  EXPECT_EQ(r.device->WritePipe(kOut, kConnectRequest, 100ms).result, UsbResult::DeviceGone);
  EXPECT_EQ(r.device->ControlTransfer({0x80, 0x06, 0x0100, 0, 18}, packet, 100ms).result,
            UsbResult::DeviceGone);
  const auto t0 = Clock::now();
  r.device.reset();  // closing a vanished device does not wait for anything
  EXPECT_LT(Clock::now() - t0, kLongRead / 2);  // such as a long read's timeout
  EXPECT_EQ(OpenProbed(backend, UsbInterface::Application).status, UsbResult::NotFound);
}

TEST_F(UsbBackendTest, ReplugIsFoundAgainAndTalks) {
  const int port = PlugVoq(MsOsStyle::MsOs10);
  LibusbBackend backend;
  auto first = OpenProbed(backend, UsbInterface::Application);
  ASSERT_EQ(first.status, UsbResult::Ok);
  bus.Unplug(port);
  std::uint8_t packet[64];
  EXPECT_EQ(first.device->ReadPipe(kIn, packet, 100ms).result, UsbResult::DeviceGone);
  first.device.reset();

  PlugVoq(MsOsStyle::MsOs10);  // a new address, as after a real replug
  auto second = OpenProbed(backend, UsbInterface::Application);
  ASSERT_EQ(second.status, UsbResult::Ok) << second.detail;
  ASSERT_EQ(second.device->WritePipe(kOut, kConnectRequest, 100ms).result, UsbResult::Ok);
  EXPECT_EQ(ReadIdentification(*second.device), kVoqType);
}

TEST_F(UsbBackendTest, DeviceThatDetachesByItselfIsGone) {
  const int port = PlugVoq(MsOsStyle::MsOs20);
  LibusbBackend backend;
  auto r = OpenProbed(backend, UsbInterface::Application);
  ASSERT_EQ(r.status, UsbResult::Ok);
  const std::uint64_t before = bus.WaitingReads(port);
  auto reader = StartReader(*r.device);
  ASSERT_TRUE(bus.WaitForWaitingRead(port, before));
  // The model's own fault knob: the firmware drops off the bus.
  bus.WithDeviceLocked(port, [&] { voq->Unplug(); });
  ASSERT_EQ(reader.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(reader.get().first, UsbResult::DeviceGone);
}

TEST_F(UsbThreadedTest, CancelPendingReadsWakesTheReaderAndLaterReadsWork) {
  const int port = PlugVoq(MsOsStyle::MsOs20);
  LibusbBackend backend;
  auto r = OpenProbed(backend, UsbInterface::Application);
  ASSERT_EQ(r.status, UsbResult::Ok);
  // A read far longer than any wait below: only the cancel can end it in time.
  constexpr auto kLongRead = 30s;
  const std::uint64_t before = bus.WaitingReads(port);
  auto read = std::async(std::launch::async, [&] {
    std::uint8_t packet[64];
    return r.device->ReadPipe(kIn, packet, kLongRead).result;
  });
  ASSERT_TRUE(bus.WaitForWaitingRead(port, before));
  r.device->CancelPendingReads();
  ASSERT_EQ(read.wait_for(kLongRead / 2), std::future_status::ready);
  EXPECT_EQ(read.get(), UsbResult::Timeout);

  ASSERT_EQ(r.device->WritePipe(kOut, kConnectRequest, 100ms).result, UsbResult::Ok);
  EXPECT_EQ(ReadIdentification(*r.device), kVoqType);
}

TEST_F(UsbBackendTest, MissingPermissionNamesTheUdevRule) {
  const int port = PlugVoq(MsOsStyle::MsOs20);
  bus.DenyAccess(port);
  const auto open = [](LibusbSettings s) {
    return testing::WithoutDacOverride(
        [&] { return OpenProbed(LibusbBackend(std::move(s)), UsbInterface::Application); });
  };
  const auto denied = open({kSimAppId, ""});
  EXPECT_EQ(denied.status, UsbResult::AccessDenied);
  EXPECT_EQ(denied.device, nullptr);
  EXPECT_EQ(denied.detail, kUsbAccessDeniedDetail);
  // Without the setting the GUID cannot be read from a device we may not open: not ours to report.
  EXPECT_EQ(open({}).status, UsbResult::NotFound);
  // And the same device opens for a user who may (root keeps its override here).
  EXPECT_EQ(OpenProbed(LibusbBackend({kSimAppId, ""}), UsbInterface::Application).status,
            UsbResult::Ok);
}

// Reads on one thread while another writes, as the reader thread and the UI thread do.
TEST_F(UsbThreadedTest, ReadsAndWritesRunOnTwoThreadsAtOnce) {
  PlugVoq(MsOsStyle::MsOs20);
  LibusbBackend backend;
  auto r = OpenProbed(backend, UsbInterface::Application);
  ASSERT_EQ(r.status, UsbResult::Ok);
  constexpr int kRequests = 20;
  std::atomic<bool> stop{false};
  std::atomic<int> identifications{0};
  std::thread reader([&] {
    std::uint8_t packet[sim::kSimMaxPacketSize];
    int type = -1;
    while (!stop.load()) {
      const auto read = r.device->ReadPipe(kIn, packet, 100ms);
      if (read.ok()) identifications += CountIdentifications({packet, read.transferred}, &type);
    }
  });
  for (int i = 0; i < kRequests; ++i) {
    EXPECT_EQ(r.device->WritePipe(kOut, kConnectRequest, 100ms).result, UsbResult::Ok);
    std::this_thread::sleep_for(5ms);
  }
  const auto end = Clock::now() + 3s;
  while (identifications.load() < kRequests && Clock::now() < end)
    std::this_thread::sleep_for(10ms);
  stop = true;
  r.device->CancelPendingReads();
  reader.join();
  EXPECT_EQ(identifications.load(), kRequests);
}

// Another program holding the interface is told apart from a missing permission.
TEST_F(UsbBackendTest, InterfaceHeldByAnotherProgramIsReportedAsBusy) {
  PlugVoq(MsOsStyle::MsOs20);
  LibusbBackend first;
  auto held = OpenProbed(first, UsbInterface::Application);
  ASSERT_EQ(held.status, UsbResult::Ok) << held.detail;
  LibusbBackend other;
  const auto busy = OpenProbed(other, UsbInterface::Application);
  EXPECT_EQ(busy.status, UsbResult::Busy);
  EXPECT_EQ(busy.detail, kUsbBusyDetail);
  held.device.reset();
  EXPECT_EQ(OpenProbed(other, UsbInterface::Application).status, UsbResult::Ok);
}

// A device that is not ours and never answers a control request is asked once, on a thread of its
// own: the poll finds ours beside it without waiting for it, and later polls send it nothing more.
TEST_F(UsbBackendTest, DeviceThatNeverAnswersIsAskedOnceAndHoldsNoPoll) {
  auto silent = std::make_shared<testing::SilentGadget>();
  bus.Plug(silent);
  PlugVoq(MsOsStyle::MsOs20);
  LibusbBackend backend;
  auto r = backend.Open(UsbInterface::Application);
  for (int poll = 0; poll < 100 && !r.device; ++poll) {
    std::this_thread::sleep_for(10ms);
    r = backend.Open(UsbInterface::Application);
  }
  ASSERT_EQ(r.status, UsbResult::Ok) << r.detail;
  EXPECT_FALSE(backend.AwaitProbes(0ms)) << "the poll waited for the silent device's answers";
  r.device.reset();

  ASSERT_TRUE(backend.AwaitProbes(5s));
  const int asked = silent->ControlRequests();
  EXPECT_GE(asked, 1);
  EXPECT_LE(asked, 2);  // the BOS, then the string 0xEE
  for (int poll = 0; poll < 5; ++poll) {
    auto again = backend.Open(UsbInterface::Application);
    EXPECT_EQ(again.status, UsbResult::Ok);
  }
  EXPECT_EQ(backend.Open(UsbInterface::Bootloader).status, UsbResult::NotFound);
  EXPECT_EQ(silent->ControlRequests(), asked);
}

// A device of ours whose first descriptor requests time out (the host, or the bus, was busy just
// as it re-enumerated) is not written off: a later poll asks again and opens it.
TEST_F(UsbBackendTest, DeviceOfOursThatAnswersLateIsFoundByALaterPoll) {
  class Late final : public testing::UsbGadget {
   public:
    explicit Late(std::shared_ptr<testing::UsbGadget> inner) : inner_(std::move(inner)) {}
    const UsbDescriptors& Descriptors() const override { return inner_->Descriptors(); }
    void InterruptOut(std::uint8_t ep, std::span<const std::uint8_t> data) override {
      inner_->InterruptOut(ep, data);
    }
    std::size_t InterruptIn(std::uint8_t ep, std::span<std::uint8_t> packet) override {
      return inner_->InterruptIn(ep, packet);
    }
    std::optional<sim::ControlReply> Control(const UsbSetupPacket& setup,
                                             std::span<std::uint8_t> data) override {
      if (!answers) return std::nullopt;
      return inner_->Control(setup, data);
    }
    bool Attached() const override { return inner_->Attached(); }
    std::uint32_t Generation() const override { return inner_->Generation(); }
    bool AnswersControlRequests() const override { return answers.load(); }
    std::atomic<bool> answers{false};

   private:
    std::shared_ptr<testing::UsbGadget> inner_;
  };
  auto late = std::make_shared<Late>(
      testing::MakeSimGadget(*voq, UsbDescriptors::Application(MsOsStyle::MsOs20)));
  bus.Plug(late);
  LibusbBackend backend;
  EXPECT_EQ(backend.Open(UsbInterface::Application).status, UsbResult::NotFound);
  ASSERT_TRUE(backend.AwaitProbes(5s));  // its requests timed out
  EXPECT_EQ(backend.Open(UsbInterface::Application).status, UsbResult::NotFound);
  late->answers = true;
  UsbOpenResult r;
  const auto end = Clock::now() + 5s;
  while (!r.device && Clock::now() < end) {
    std::this_thread::sleep_for(50ms);
    r = backend.Open(UsbInterface::Application);
  }
  EXPECT_EQ(r.status, UsbResult::Ok) << r.detail;
}

// A transfer that not even a cancel brings back is still libusb's: the device handle stays open
// (a callback into a closed handle would follow), and is closed once the transfer comes back.
TEST_F(UsbBackendTest, AbandonedTransferKeepsTheHandleOpenUntilItComesBack) {
  const int port = bus.Plug(std::make_shared<testing::SilentGadget>(/*honoursDiscard=*/false));
  LibusbBackend backend({"1209:0009", ""});
  auto r = OpenProbed(backend, UsbInterface::Application);
  ASSERT_EQ(r.status, UsbResult::Ok) << r.detail;
  std::uint8_t descriptor[18];
  EXPECT_EQ(r.device->ControlTransfer({0x80, 0x06, 0x0100, 0, 18}, descriptor, 10ms).result,
            UsbResult::Io);
  r.device.reset();
  // The kept handle still holds its interface.
  LibusbBackend other({"1209:0009", ""});
  EXPECT_EQ(OpenProbed(other, UsbInterface::Application).status, UsbResult::Busy);

  bus.HandBackControlRequests(port);  // the transfer comes back at last
  UsbOpenResult again;
  for (int i = 0; i < 200 && !again.device; ++i) {
    std::this_thread::sleep_for(10ms);
    again = other.Open(UsbInterface::Application);
  }
  EXPECT_EQ(again.status, UsbResult::Ok) << "the handle was not closed once the transfer was back";
}

TEST(UsbVidPid, ParsesTheSettingText) {
  EXPECT_EQ(ParseVidPid("1209:0001"), (UsbVidPid{0x1209, 0x0001}));
  EXPECT_EQ(ParseVidPid("ABCD:ef"), (UsbVidPid{0xABCD, 0x00EF}));
  for (const char* bad :
       {"", "1209", "1209:", ":0001", "12090:0001", "1209:0001x", "xyz:0001", "1209:-1"})
    EXPECT_FALSE(ParseVidPid(bad)) << bad;
}

// The rule the access message names is shipped and grants access through the seat (never a
// world-writable mode), to whatever device the probe finds ours: no VID:PID in it.
TEST(UsbUdevRule, GrantsSeatAccessByWhatTheProbeFinds) {
  const char* source = std::getenv("QUORVEL_SOURCE_DIR");
  if (!source) GTEST_SKIP() << "QUORVEL_SOURCE_DIR not set";
  std::ifstream file(std::string(source) + "/packaging/60-quorvel.rules");
  ASSERT_TRUE(file) << "the rule named in the access message is missing";
  EXPECT_NE(std::string(kUsbAccessDeniedDetail).find("packaging/60-quorvel.rules"),
            std::string::npos);
  std::string granting;
  for (std::string line; std::getline(file, line);) {
    if (line.empty() || line[0] == '#') continue;
    EXPECT_EQ(line.find("MODE"), std::string::npos) << line;
    EXPECT_EQ(line.find("idVendor"), std::string::npos) << line;
    if (line.find("TAG+=\"uaccess\"") != std::string::npos) granting += line + "\n";
  }
  EXPECT_EQ(granting,
            "PROGRAM=\"quorvel-udev-probe $attr{busnum} $attr{devnum}\", TAG+=\"uaccess\"\n");
}

}  // namespace
}  // namespace quorvel
