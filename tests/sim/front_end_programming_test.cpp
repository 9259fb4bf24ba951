// The front-end programmer through the link, the simulated main controller's bridge and the front
// end's bootloader model: the update sequence programs and verifies the model, and every fault knob
// ends in a clear error within the time limits, after which flashing again succeeds.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "firmware/STM32UARTBootloader.h"
#include "link/UsbLink.h"
#include "sim/SimBackend.h"
#include "support/FakeDocumentHost.h"
#include "support/HexFixtures.h"

namespace quorvel::testing {
namespace {

enum class Reached { ConnectFailed, ProgramFailed, VerifyFailed, Done };

std::string Name(Reached r) {
  constexpr const char* kNames[] = {"ConnectFailed", "ProgramFailed", "VerifyFailed", "Done"};
  return kNames[static_cast<int>(r)];
}

struct FrontEndRig {
  ManualClock clock{1'000'000};
  SimBackend backend{SimFamily::VOQ, clock};
  SimDevice& device = *backend.WithDevice([](SimDevice& d) { return &d; });
  FakeDocumentHost host;
  InlineExecutor ui;
  CUsbLink link{backend, host, ui, clock};
  CSTM32UARTBootloader boot{link, clock};
  TempFolder folder;

  FrontEndRig() { link.SetManualStepping(true); }

  SimUartBridge& bridge() { return *device.Bridge(); }
  SimStm32Bootloader& frontEnd() { return bridge().FrontEnd(); }

  void UseFile(const std::string& text) {
    WriteFile(folder / "fe.hex", text);
    boot.SetFirmwarePath(folder / "fe.hex");
  }

  // What the update dialog does for the front end: connect in application mode, hand the bridge
  // to the programmer, then Connect, Program, Verify, Leave, each only after the one before.
  Reached Update() {
    if (link.State() == LinkState::NotConnected && !link.Poll()) return Reached::ConnectFailed;
    link.ReleaseForFrontEnd(boot.Bridge());
    Reached r = Reached::Done;
    if (!boot.Connect(2)) {
      r = Reached::ConnectFailed;
    } else if (!boot.Program()) {
      r = Reached::ProgramFailed;
    } else if (!boot.Verify()) {
      r = Reached::VerifyFailed;
    } else {
      boot.Leave();
    }
    link.SetReplyTarget(nullptr);
    link.ReleaseDevice(search_mode::kApplication);
    return r;
  }

  bool FlashHolds(std::uint32_t address, const std::vector<std::uint8_t>& bytes) {
    const auto flash = frontEnd().Flash();
    return std::equal(bytes.begin(), bytes.end(), flash.begin() + (address - 0x08000000));
  }
};

TEST(FrontEndProgramming, ProgramsVerifiesAndStartsTheModel) {
  struct Case {
    std::size_t recordSize;
    std::uint32_t address;
    std::size_t bytes;
  };
  // 255-byte records are read back in pieces; the third file crosses a 64 KiB boundary.
  for (const Case& c :
       {Case{16, 0x08000000, 3000}, Case{255, 0x08000000, 5000}, Case{32, 0x0800F800, 4096}}) {
    SCOPED_TRACE(c.recordSize);
    FrontEndRig rig;
    std::fill(rig.frontEnd().FlashForTest().begin(), rig.frontEnd().FlashForTest().end(), 0x00);
    const auto image = RandomBytes(c.bytes, unsigned(c.recordSize));
    rig.UseFile(HexText(c.address, image, c.recordSize));
    ASSERT_EQ(rig.Update(), Reached::Done) << rig.boot.LastDetail();
    EXPECT_TRUE(rig.FlashHolds(c.address, image));
    const auto flash = rig.frontEnd().Flash();
    EXPECT_EQ(std::count(flash.begin(), flash.end(), 0xFF),
              std::ptrdiff_t(flash.size() - c.bytes) + std::count(image.begin(), image.end(), 0xFF))
        << "erased everywhere else";
    EXPECT_EQ(rig.frontEnd().StartedAt(), 0x08000000u);
    EXPECT_EQ(rig.boot.RecordCounter(), 0);
    EXPECT_EQ(rig.frontEnd().Stats().programErrors, 0u);
  }
}

// The same data from files of any record layout: 255-byte records (whose one-byte write count
// would wrap) and 16-bit addresses without any extended address record go to the flash base in
// aligned writes the strict ROM bootloader takes, and take the same time on the line.
TEST(FrontEndProgramming, AnyRecordLayoutIsWrittenFromTheImageInTheSameTime) {
  const auto image = RandomBytes(8192 - 3, 30);  // the last word padded
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"16-byte records", HexText(0x08000000, image, 16)},
      {"128-byte records", HexText(0x08000000, image, 128)},
      {"255-byte records", HexText(0x08000000, image, 255)},
      {"16-bit addresses", HexText(0x00000000, image, 32)},
  };
  std::string& sixteen = cases[3].text;
  sixteen.erase(0, sixteen.find('\n') + 1);  // no extended address record at all
  ASSERT_EQ(sixteen.find(":02000004"), std::string::npos);
  std::vector<std::uint64_t> took;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FrontEndRig rig;
    rig.UseFile(c.text);
    const std::uint64_t t0 = rig.clock.NowMs();
    ASSERT_EQ(Name(rig.Update()), Name(Reached::Done)) << rig.boot.LastDetail();
    took.push_back(rig.clock.NowMs() - t0);
    EXPECT_TRUE(rig.FlashHolds(0x08000000, image));
    EXPECT_TRUE(rig.FlashHolds(0x08000000 + 8189, {0xFF, 0xFF, 0xFF})) << "padding";
    EXPECT_EQ(rig.frontEnd().Stats().nacks, 0u);
  }
  for (std::uint64_t t : took) EXPECT_EQ(t, took.front());

  // Writing and reading back take little more than the bytes' own time on the line: 8 KiB each
  // way at 115200 baud 8E1 (11 bits a byte).
  FrontEndRig rig;
  rig.UseFile(cases[0].text);
  ASSERT_TRUE(rig.link.Poll());
  rig.link.ReleaseForFrontEnd(rig.boot.Bridge());
  ASSERT_TRUE(rig.boot.Connect(2));
  ASSERT_TRUE(rig.boot.Erase());
  const std::uint64_t t0 = rig.clock.NowMs();
  ASSERT_TRUE(rig.boot.Program());
  const std::uint64_t t1 = rig.clock.NowMs();
  ASSERT_TRUE(rig.boot.Verify());
  const std::uint64_t t2 = rig.clock.NowMs();
  const double bytesMs = 2.0 * 8192 * 11 / 115.2;
  std::printf("front end, 8 KiB: program %llu ms, verify %llu ms, %.2f x the bytes' time\n",
              static_cast<unsigned long long>(t1 - t0), static_cast<unsigned long long>(t2 - t1),
              double(t2 - t0) / bytesMs);
  EXPECT_LE(double(t2 - t0), 2.0 * bytesMs);
}

TEST(FrontEndProgramming, EveryFaultEndsInAClearErrorInTimeAndFlashingAgainRecovers) {
  struct Case {
    const char* what;
    std::function<void(FrontEndRig&)> fault;
    Reached reached;
    FirmwareResult result;
    std::uint64_t maxMs;  // simulated time of the failed run
    const char* detail;   // what the one-line error says
  };
  // Connect's bound: 500 ms, then four syncs of 1 + 201 ms each followed by 500 ms.
  constexpr std::uint64_t kConnectMs = 500 + 4 * (202 + 500) + 1000 + 200;
  const Case cases[] = {
      {"bridge never answers", [](FrontEndRig& r) { r.bridge().Faults().silent = true; },
       Reached::ConnectFailed, FirmwareResult::NoBootloader, kConnectMs, "did not answer the sync"},
      {"bridge answers after the time limit",
       [](FrontEndRig& r) { r.bridge().Faults().replyDelayMs = 300; }, Reached::ConnectFailed,
       FirmwareResult::NoBootloader, kConnectMs, "did not answer the sync"},
      {"front end never starts its bootloader",
       [](FrontEndRig& r) { r.frontEnd().Faults().silent = true; }, Reached::ConnectFailed,
       FirmwareResult::NoBootloader, kConnectMs, "did not answer the sync"},
      {"front end NACKs every write",
       [](FrontEndRig& r) { r.frontEnd().Faults().nackCommand = 0x31; }, Reached::VerifyFailed,
       FirmwareResult::VerifyMismatch, 20'000, "differs from the file at 0x08000000"},
      {"front end NACKs every read",
       [](FrontEndRig& r) { r.frontEnd().Faults().nackCommand = 0x11; }, Reached::VerifyFailed,
       FirmwareResult::DeviceError, 20'000, "refused reading back at 0x08000000"},
      {"programming error at an address",
       [](FrontEndRig& r) { r.frontEnd().Faults().programErrorAt = 0x08000123; },
       Reached::VerifyFailed, FirmwareResult::VerifyMismatch, 20'000,
       "differs from the file at 0x08000123"},
      {"unplugged while programming",
       [](FrontEndRig& r) { r.device.Faults().unplugAtMs = r.clock.NowMs() + 1000 + 500 + 300; },
       Reached::ProgramFailed, FirmwareResult::DeviceGone, 5'000, "disconnected while writing"},
  };
  const auto image = RandomBytes(2048, 11);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FrontEndRig rig;
    rig.UseFile(HexText(0x08000000, image, 16));
    c.fault(rig);
    const std::uint64_t t0 = rig.clock.NowMs();
    const Reached reached = rig.Update();
    const std::uint64_t took = rig.clock.NowMs() - t0;
    EXPECT_EQ(Name(reached), Name(c.reached)) << rig.boot.LastDetail();
    EXPECT_EQ(ToString(rig.boot.LastResult()), std::string(ToString(c.result)));
    EXPECT_LE(took, c.maxMs + 1000) << "the 1000 ms before Switch 1 included";
    EXPECT_NE(rig.boot.LastDetail().find(c.detail), std::string::npos) << rig.boot.LastDetail();

    // The knob goes away (the cable back in, the bridge well again): flashing again succeeds.
    rig.bridge().Faults() = {};
    rig.frontEnd().Faults() = {};
    if (!rig.device.Attached()) rig.device.PowerCycle();
    ASSERT_EQ(Name(rig.Update()), Name(Reached::Done)) << rig.boot.LastDetail();
    EXPECT_TRUE(rig.FlashHolds(0x08000000, image));
  }
}

TEST(FrontEndProgramming, ALateBridgeWithinTheTimeLimitStillSucceeds) {
  FrontEndRig rig;
  const auto image = RandomBytes(300, 4);
  rig.UseFile(HexText(0x08000000, image, 32));
  rig.bridge().Faults().replyDelayMs = 150;
  ASSERT_EQ(Name(rig.Update()), Name(Reached::Done)) << rig.boot.LastDetail();
  EXPECT_TRUE(rig.FlashHolds(0x08000000, image));
}

TEST(FrontEndProgramming, BlankLinesAndWhatFollowsTheEndRecordAreNotTheEnd) {
  FrontEndRig rig;
  const auto image = RandomBytes(1024, 12);
  std::string text = HexText(0x08000000, image, 16);
  text.insert(text.find('\n', 300) + 1, "\n\r\n");  // blank lines halfway
  text += "\nnot a record\n";
  rig.UseFile(text);
  ASSERT_EQ(Name(rig.Update()), Name(Reached::Done)) << rig.boot.LastDetail();
  EXPECT_TRUE(rig.FlashHolds(0x08000000, image)) << "the records after the blank lines as well";
}

TEST(FrontEndProgramming, ADamagedFileLeavesTheFrontEndUntouched) {
  FrontEndRig rig;
  std::string text = HexText(0x08000000, RandomBytes(512, 2), 16);
  text.insert(text.find('\n', 200) - 4, "G");  // a bad hex digit in line 5 or so
  rig.UseFile(text);
  std::fill_n(rig.frontEnd().FlashForTest().begin(), 16, 0x00);
  EXPECT_EQ(Name(rig.Update()), Name(Reached::ProgramFailed));
  EXPECT_EQ(rig.boot.LastResult(), FirmwareResult::DamagedFile);
  EXPECT_EQ(rig.frontEnd().Stats().globalErases, 0u);
  EXPECT_EQ(rig.frontEnd().Flash()[0], 0x00) << "old firmware still there";
}

TEST(FrontEndProgrammingThreaded, TheWorkerRunsTheReceiveStepsWhileTheUiWatchesTheCounter) {
  FrontEndRig rig;
  const auto image = RandomBytes(4096, 8);
  rig.UseFile(HexText(0x08000000, image, 32));
  ASSERT_TRUE(rig.link.Poll());
  rig.link.SetManualStepping(false);  // as in the application: the reader thread ran until now
  rig.link.ReleaseForFrontEnd(rig.boot.Bridge());
  std::atomic<bool> done{false};
  bool ok = false;
  std::thread worker([&] {
    ok = rig.boot.Connect(2) && rig.boot.Program() && rig.boot.Verify() && rig.boot.Leave();
    done.store(true);
  });
  // What the dialog's timer reads while the run lasts (how far it gets depends on the scheduler).
  int highest = 0;
  while (!done.load()) {
    highest = std::max(highest, rig.boot.RecordCounter());
    EXPECT_EQ(rig.link.State(), LinkState::Application);
    std::this_thread::yield();
  }
  worker.join();
  EXPECT_TRUE(ok) << rig.boot.LastDetail();
  EXPECT_LE(highest, 4096);  // the image's bytes, in programming and in verifying alike
  EXPECT_EQ(rig.boot.RecordCounter(), 0);
  EXPECT_TRUE(rig.FlashHolds(0x08000000, image));
  rig.link.SetReplyTarget(nullptr);
  rig.link.ReleaseDevice(search_mode::kApplication);
}

}  // namespace
}  // namespace quorvel::testing
