// CDfu against the simulated DfuSe bootloader through SimBackend: the requests it sends (those of
// the original algorithm for plain files), placement of any file at its own addresses, the waits,
// verification, leave back to the firmware, and every fault knob.
#include "firmware/Dfu.h"

#include <gtest/gtest.h>

#include <sstream>

#include "link/UsbLink.h"
#include "sim/SimBackend.h"
#include "support/HexFixtures.h"

namespace quorvel::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

class DeviceConnection final : public DfuConnection {
 public:
  LinkState State() const override { return state; }
  UsbDevice* Device() const override { return device.get(); }
  std::unique_ptr<UsbDevice> device;
  LinkState state = LinkState::Bootloader;
};

// One DFU request as the bootloader saw it, GETSTATUS/CLRSTATUS left out.
struct Req {
  std::uint8_t bRequest;
  std::uint16_t wValue;
  std::size_t length;
  // Filled for requests with wValue 0 only. Data blocks keep it empty, so comparing them checks
  // number and length; their contents are checked through FlashAt.
  Bytes head;  // the first bytes of the data stage (commands in full)
  bool operator==(const Req&) const = default;
};
// Lets gtest print readable requests when two lists differ. std::hex sticks to the stream, hence
// the std::dec at the end.
std::ostream& operator<<(std::ostream& o, const Req& r) {
  o << "{req " << int(r.bRequest) << " wValue " << r.wValue << " len " << r.length << " [";
  for (auto b : r.head) o << std::hex << int(b) << ' ';
  return o << std::dec << "]}";
}
// DfuSe commands travel as a DNLOAD with wValue 0, the command code being the first data byte.
Req Cmd(Bytes bytes) {
  return {dfu::kDnload, 0, bytes.size(), bytes};
}
// The address follows the command code low byte first: 0x08010000 becomes 21 00 00 01 08.
Req SetPointer(std::uint32_t a) {
  return Cmd(
      {0x21, std::uint8_t(a), std::uint8_t(a >> 8), std::uint8_t(a >> 16), std::uint8_t(a >> 24)});
}
// Data blocks start at wValue 2, as 0 marks a command. The device writes block k at pointer + k *
// 2048, so Block(1, 952) has wValue 3 and lands 2048 bytes past the pointer.
Req Block(std::uint16_t k, std::size_t n) {
  return {dfu::kDnload, std::uint16_t(k + 2), n, {}};
}
// An upload asks for a full 2048 bytes even where the file's data end earlier in the block.
Req Up(std::uint16_t k) {
  return {dfu::kUpload, std::uint16_t(k + 2), 2048, {}};
}

class DfuSim : public ::testing::Test {
 protected:
  // The device must be in its bootloader before Reopen, because the bootloader interface opens
  // only in that mode.
  void SetUp() override {
    backend.WithDevice([](SimDevice& d) { d.EnterBootloader(); });
    Reopen();
  }
  // Also needed after a power cycle, to replace the handle to the device that went away. A failed
  // ASSERT returns from this helper only, not from the test that called it.
  void Reopen() {
    connection.device = backend.Open(UsbInterface::Bootloader).device;
    ASSERT_TRUE(connection.device);
  }
  // The explicit return type keeps the lambda's result a reference; plain deduction would yield a
  // copy, and the fault knobs and the log must be those of the live model.
  sim::SimDfuBootloader& Model() {
    return backend.WithDevice(
        [](SimDevice& d) -> sim::SimDfuBootloader& { return d.Bootloader(); });
  }
  // Reduces the log to the requests whose number and order are fixed. Status polls are dropped
  // because their count depends on the waits. Pointer commands sent by Verify are DNLOADs too, so
  // they appear here even without 'uploads'.
  std::vector<Req> Requests(bool uploads = false) {
    std::vector<Req> out;
    for (const auto& r : Model().Log()) {
      const auto q = r.setup.bRequest;
      if (q == dfu::kDnload || (uploads && q == dfu::kUpload)) {
        // Five bytes hold the longest command compared here, the set-pointer command.
        Bytes head(r.data.begin(), r.data.begin() + std::min<std::size_t>(r.data.size(), 5));
        if (r.setup.wValue != 0) head.clear();
        out.push_back({q, r.setup.wValue, r.setup.wLength, head});
      }
    }
    return out;
  }
  // The range must lie wholly inside the model's flash: the offset from kSimFlashBase is used
  // without a check.
  Bytes FlashAt(std::uint32_t address, std::size_t n) {
    const auto& f = Model().Flash();
    const auto at = f.begin() + (address - sim::kSimFlashBase);
    return Bytes(at, at + long(n));
  }
  // Every call overwrites the same file, so a test has one firmware file at a time.
  std::filesystem::path Write(const std::string& text) {
    WriteFile(dir / "fw.hex", text);
    return dir / "fw.hex";
  }

  // The order of these members matters: backend and dfu are built from clock, and dfu from
  // connection. Destruction runs backwards, so the opened device goes before the backend it came
  // from.
  ManualClock clock{1000};
  SimBackend backend{SimFamily::VOQ, clock};
  DeviceConnection connection;
  CDfu dfu{connection, clock};
  TempFolder dir;
};

TEST_F(DfuSim, TheSpecsRequestsForItsEdgeCases) {
  const Bytes a = RandomBytes(4096, 1), b = RandomBytes(3000, 2), c = RandomBytes(100, 3);
  struct Case {
    const char* name;
    std::string text;
    std::vector<Req> want;
  };
  // Joins two files into one: the first loses its end record, the second brings its own type 04
  // record and the end. The result is 3000 bytes at 0x08000000 and 100 bytes at 0x08010000.
  std::string twoBases = HexText(0x08000000, b);
  twoBases.erase(twoBases.rfind(EndRecord()));
  twoBases += HexText(0x08010000, c);
  const Case cases[] = {
      {"4096 bytes",
       HexText(0x08000000, a),
       {Cmd({0x41}), SetPointer(0x08000000), Block(0, 2048), Block(1, 2048)}},
      {"3000 bytes",
       HexText(0x08000000, b),
       {Cmd({0x41}), SetPointer(0x08000000), Block(0, 2048), Block(1, 952)}},
      {"a second type 04 record",
       twoBases,
       {Cmd({0x41}), SetPointer(0x08000000), Block(0, 2048), Block(1, 952), SetPointer(0x08010000),
        Block(0, 100)}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Model().ClearLog();
    const auto path = Write(k.text);
    dfu.SetFirmwarePath(path);
    ASSERT_TRUE(dfu.Program()) << dfu.LastDetail();
    // Must come before Verify, whose set-pointer commands would otherwise join the list.
    EXPECT_EQ(Requests(), k.want);
    EXPECT_TRUE(dfu.Verify()) << dfu.LastDetail();
    // Success puts the counter back to 0, whereas a failed verify leaves it at the count reached.
    EXPECT_EQ(dfu.RecordCounter(), 0);
  }
  EXPECT_EQ(FlashAt(0x08010000, 100), c);
}

// The original algorithm written out literally: the DNLOAD requests it makes for a file whose data
// fill the blocks record by record.
std::vector<Req> SpecProgramRequests(const std::string& text) {
  std::vector<Req> out{Cmd({0x41})};
  // g counts the bytes gathered for the current block, k is the block's number since the last
  // pointer.
  std::size_t g = 0;
  std::uint16_t k = 0;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // In a line ":LLAAAATT..." the byte count stands at characters 1-2, the type at 7-8 and the
    // data from 9 on.
    const unsigned n = std::stoul(line.substr(1, 2), nullptr, 16);
    const unsigned type = std::stoul(line.substr(7, 2), nullptr, 16);
    if (type == 0) {
      g += n;
      // Records are never split, so a block is exactly 2048 bytes only if the record size divides
      // 2048, as 16, 32 and 64 do. Records of 255 bytes would give a block of 2295.
      if (g >= 2048) {
        out.push_back(Block(k++, g));
        g = 0;
      }
    } else if (type == 1 || type == 4) {
      // A new segment or the end of the file sends the part block left over. Block numbers then
      // restart, since they count from the new pointer.
      if (g > 0) out.push_back(Block(k, g));
      k = 0;
      g = 0;
      if (type == 4) {
        // A type 04 record carries the upper 16 address bits: "0801" gives 0x08010000.
        out.push_back(SetPointer(std::uint32_t(std::stoul(line.substr(9, 4), nullptr, 16)) << 16));
      }
    }
  }
  return out;
}

// The uploads of a verification: a new pointer for each 64 KiB segment, then each block that
// holds data (nothing is read ahead past the data).
std::vector<Req> SpecVerifyRequests(const std::string& text) {
  std::vector<Req> out;
  std::size_t c = 0;
  std::uint16_t k = 0;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const unsigned n = std::stoul(line.substr(1, 2), nullptr, 16);
    const unsigned type = std::stoul(line.substr(7, 2), nullptr, 16);
    if (type == 0) {
      // The upload is listed at the first record of a block, so a short last block needs no extra
      // step at the end record, unlike in programming.
      if (c == 0) out.push_back(Up(k));
      c += n;
      if (c >= 2048) {
        ++k;
        c = 0;
      }
    } else if (type == 4) {
      out.push_back(SetPointer(std::uint32_t(std::stoul(line.substr(9, 4), nullptr, 16)) << 16));
      k = 0;
      c = 0;
    }
  }
  return out;
}

TEST_F(DfuSim, PlainFilesGetExactlyTheSpecsRequests) {
  for (std::size_t recordSize : {16u, 32u, 64u}) {
    SCOPED_TRACE(recordSize);
    // 150000 bytes span three 64 KiB segments. The first two fill 32 blocks each; the last ends
    // with block 9 holding 496 bytes, which covers the part-block path.
    const std::string text = HexText(0x08000000, RandomBytes(150000, 4), recordSize);
    dfu.SetFirmwarePath(Write(text));
    Model().ClearLog();
    ASSERT_TRUE(dfu.Program());
    EXPECT_EQ(Requests(), SpecProgramRequests(text));
    Model().ClearLog();
    ASSERT_TRUE(dfu.Verify()) << dfu.LastDetail();
    EXPECT_EQ(Requests(true), SpecVerifyRequests(text));
  }
}

TEST_F(DfuSim, AnyFileIsWrittenAtItsOwnAddressesAndVerified) {
  const Bytes a = RandomBytes(9000, 5), b = RandomBytes(200, 6), tail = RandomBytes(40, 7);
  std::string holes;
  // 255-byte records that cross blocks and 64 KiB, a hole inside a block, a jump to a later
  // segment, data out of order.
  holes += Linear(0x0800) + "\n";
  for (std::size_t at = 0; at < a.size(); at += 255) {
    const std::size_t n = std::min<std::size_t>(255, a.size() - at);
    // The offset field has 16 bits. The record at 4080 starts at 0xFFF0 and runs over the 64 KiB
    // edge; for the next one, at 4335, the cast wraps to 0x00EF under the same base 0x0800.
    holes += HexRecord(0, std::uint16_t(0xF000 + at),
                       Bytes(a.begin() + long(at), a.begin() + long(at + n))) +
             "\n";
  }
  holes += Linear(0x0802) + "\n" + HexRecord(0, 0x0100, b) + "\n" + HexRecord(0, 0x0500, tail) +
           "\n";  // a hole of 0x300 inside the block
  holes += Linear(0x0803) + "\n" + HexRecord(0, 0x0000, tail) + "\n";
  holes += Linear(0x0800) + "\n" + HexRecord(0, 0x0000, tail) + "\n";  // before the rest
  holes += EndRecord() + "\n";
  const auto path = Write(holes);
  // The expected contents come from the parsed image, so the loop below checks each segment at the
  // address the parser gave it.
  const HexImage image = CheckHexFile(path);
  ASSERT_TRUE(image.ok()) << image.damage->what;
  dfu.SetFirmwarePath(path);
  ASSERT_TRUE(dfu.Program()) << dfu.LastDetail();
  EXPECT_EQ(Model().Status(), 0) << "no write over unerased flash, no bad address";
  ASSERT_TRUE(dfu.Verify()) << dfu.LastDetail();
  for (const auto& s : image.segments) {
    EXPECT_EQ(FlashAt(s.address, s.bytes.size()), s.bytes) << std::hex << s.address;
  }
  // Holes stay erased.
  EXPECT_EQ(FlashAt(0x08020000, 0x100), Bytes(0x100, 0xFF));
  // The hole runs from the end of b at 0x080201C8 up to 0x08020500, 824 bytes.
  EXPECT_EQ(FlashAt(0x08020100 + 200, 0x500 - 0x100 - 200), Bytes(0x500 - 0x100 - 200, 0xFF));
}

TEST_F(DfuSim, ADamagedFileIsRefusedBeforeAnyTraffic) {
  std::string text = HexText(0x08000000, RandomBytes(4096, 8));
  const std::size_t line40 = [&] {
    std::size_t at = 0;
    for (int i = 0; i < 39; ++i) at = text.find('\n', at) + 1;
    return at;
  }();
  // Character 12 is the low digit of the second data byte. Swapping it for another valid digit
  // leaves the line well formed but makes its checksum wrong.
  text[line40 + 12] = text[line40 + 12] == '0' ? '1' : '0';
  const Bytes before = Model().Flash();
  Model().ClearLog();
  dfu.SetFirmwarePath(Write(text));
  EXPECT_FALSE(dfu.Program());
  EXPECT_EQ(dfu.LastResult(), FirmwareResult::DamagedFile);
  EXPECT_NE(dfu.LastDetail().find("line 40"), std::string::npos) << dfu.LastDetail();
  EXPECT_FALSE(dfu.Verify());
  dfu.SetFirmwarePath(dir / "missing.hex");
  EXPECT_FALSE(dfu.Program());
  EXPECT_EQ(dfu.LastResult(), FirmwareResult::CannotOpenFile);
  EXPECT_FALSE(dfu.Verify());
  // Looks at the raw log instead of Requests(), so even a status poll would fail the test.
  EXPECT_TRUE(Model().Log().empty());
  EXPECT_EQ(Model().Flash(), before);
}

TEST_F(DfuSim, WaitsHonourIdleTheLowPollByteAndTheirBound) {
  DfuStatus status{};
  std::uint16_t elapsed = 0;
  EXPECT_TRUE(dfu.WaitForState(dfu::kDnloadIdle, status, elapsed));  // dfuIDLE satisfies any wait
  EXPECT_TRUE(dfu.WaitForState(dfu::kUploadIdle, status, elapsed));
  EXPECT_EQ(elapsed, 0);

  struct Case {
    std::array<std::uint8_t, 3> poll;
    unsigned sleepMs;
  };
  // The second timeout reads 0x000120, 288 ms, as a 24-bit value, low byte first. The wait is
  // expected to sleep only its low byte, 0x20 = 32 ms.
  for (const Case& k : {Case{{5, 0, 0}, 5}, Case{{0x20, 0x01, 0x00}, 0x20}}) {
    Model().Faults().stuckBusy = true;
    Model().Faults().pollTimeout = k.poll;
    Model().ClearLog();
    const std::uint64_t start = clock.NowMs();
    EXPECT_FALSE(dfu.WaitForState(dfu::kDnloadIdle, status, elapsed));
    EXPECT_GE(clock.NowMs() - start, 1000u);
    EXPECT_LT(clock.NowMs() - start, 1000u + k.sleepMs + 1);
    int polls = 0, clears = 0;
    for (const auto& r : Model().Log()) {
      polls += r.setup.bRequest == dfu::kGetStatus;
      clears += r.setup.bRequest == dfu::kClrStatus;
    }
    // The number of sleeps needed to reach 1000 ms, rounded up: 200 at 5 ms, and 32 at 32 ms,
    // which ends at 1024 ms. That overshoot is why the upper bound above allows one more sleep.
    EXPECT_EQ(polls, int((1000 + k.sleepMs - 1) / k.sleepMs));
    EXPECT_EQ(clears, polls) << "CLRSTATUS after each poll";
  }
}

TEST_F(DfuSim, OneDifferingByteFailsVerifyAtThatAddress) {
  const Bytes data = RandomBytes(5000, 9);
  dfu.SetFirmwarePath(Write(HexText(0x08000000, data)));
  ASSERT_TRUE(dfu.Program());
  // Offset 3333 is 0xD05 and lies in the second block (2048 to 4095), so one block has been
  // verified in full when the difference is found.
  Model().FlashForTest()[3333] ^= 0x01;
  EXPECT_FALSE(dfu.Verify());
  EXPECT_EQ(dfu.LastResult(), FirmwareResult::VerifyMismatch);
  EXPECT_NE(dfu.LastDetail().find("0x08000D05"), std::string::npos) << dfu.LastDetail();
  EXPECT_EQ(dfu.RecordCounter(), 2048) << "the count reached stays: the first block";
}

TEST_F(DfuSim, LeaveStartsTheNewFirmwareWithItsVersion) {
  Bytes image = RandomBytes(6000, 10);
  // The two bytes after the four letters are what the device must report as version 0x0407 once it
  // runs this image.
  const Bytes tag = {'Q', 'V', 'F', 'W', 4, 7};
  std::copy(tag.begin(), tag.end(), image.begin() + 0x200);
  dfu.SetFirmwarePath(Write(HexText(0x08000000, image)));
  ASSERT_TRUE(dfu.Program());
  ASSERT_TRUE(dfu.Verify());
  Model().ClearLog();
  EXPECT_TRUE(dfu.Leave());
  EXPECT_EQ(Requests(), (std::vector<Req>{SetPointer(0x08000000), Cmd({0x92})}));
  backend.WithDevice([](SimDevice& d) {
    EXPECT_FALSE(d.InBootloader());
    EXPECT_EQ(d.SoftwareVersion(), 0x0407);
  });
  // Having left the bootloader, the device opens through its application interface only.
  EXPECT_TRUE(backend.Open(UsbInterface::Application).device);
  EXPECT_FALSE(backend.Open(UsbInterface::Bootloader).device);
}

TEST_F(DfuSim, FaultsEndInAClearErrorAndTheDeviceCanBeFlashedAgain) {
  const Bytes data = RandomBytes(20000, 11);
  dfu.SetFirmwarePath(Write(HexText(0x08000000, data)));

  // A programming error at one address: the run stops there and names the device's own status
  // and the block, instead of leaving it to Verify to find a byte that differs.
  Model().Faults().programErrorAt = 0x08001234;
  EXPECT_FALSE(dfu.Program());
  EXPECT_EQ(dfu.LastResult(), FirmwareResult::DeviceError);
  EXPECT_EQ(dfu.LastDetail(),
            "the bootloader reported errPROG (bStatus 0x06) for the block at 0x08001000");
  EXPECT_EQ(dfu.LastDeviceStatus(), "errPROG");
  EXPECT_EQ(dfu.LastAddress(), 0x08001000u);
  EXPECT_FALSE(dfu.Verify());
  EXPECT_EQ(dfu.LastResult(), FirmwareResult::VerifyMismatch);
  Model().Faults().programErrorAt.reset();
  ASSERT_TRUE(dfu.Program());
  ASSERT_TRUE(dfu.Verify()) << dfu.LastDetail();

  // Unplugged in the middle: the run ends at once instead of waiting out every block.
  Model().Faults().unplugAfterBlocks = Model().BlocksWritten() + 4;
  // Erasing beforehand keeps the 2 s mass erase out of the time measured below. The 100 ms bound
  // holds only if Program does not repeat an erase already done.
  ASSERT_TRUE(dfu.Erase());
  const std::uint64_t start = clock.NowMs();
  EXPECT_FALSE(dfu.Program());
  EXPECT_EQ(dfu.LastResult(), FirmwareResult::DeviceGone);
  EXPECT_LT(clock.NowMs() - start, 100u);
  EXPECT_FALSE(dfu.Verify());
  EXPECT_EQ(dfu.LastResult(), FirmwareResult::DeviceGone);
  backend.WithDevice([](SimDevice& d) {
    EXPECT_FALSE(d.Attached());
    d.PowerCycle();
    // A power cycle may bring the device up in its firmware, while Reopen needs the bootloader.
    if (!d.InBootloader()) d.EnterBootloader();
  });
  Reopen();
  ASSERT_TRUE(dfu.Program()) << dfu.LastDetail();
  ASSERT_TRUE(dfu.Verify()) << dfu.LastDetail();
  EXPECT_EQ(FlashAt(0x08000000, data.size()), data);
}

TEST_F(DfuSim, ConnectWaitsForTheBootloaderTenSecondsAtMost) {
  EXPECT_TRUE(dfu.Connect(2));
  EXPECT_EQ(clock.NowMs(), 1000u) << "at once when already connected";
  connection.state = LinkState::NotConnected;
  EXPECT_FALSE(dfu.Connect(2));
  EXPECT_EQ(dfu.LastResult(), FirmwareResult::NoBootloader);
  // The clock starts at 1000 ms, so 11000 means a wait of exactly ten simulated seconds.
  EXPECT_EQ(clock.NowMs(), 11000u);
}

TEST_F(DfuSim, ProgressFormsMoveTheBarByTheBytesDone) {
  struct Bar final : FirmwareProgress {
    void SetRange(int lo, int hi) override { range = {lo, hi}; }
    void SetStep(int s) override { step = s; }
    void SetPos(int p) override { pos = p; }
    void StepIt() override { pos += step; }
    std::pair<int, int> range;
    // pos starts at -1 so that a bar nobody moved cannot pass for one at 0.
    int step = 0, pos = -1;
  } bar;
  const auto path = Write(HexText(0x08000000, RandomBytes(1600, 12)));
  ASSERT_TRUE(dfu.ProgramWithProgress(path, bar));
  EXPECT_EQ(bar.range, (std::pair{0, 1600}));
  EXPECT_EQ(bar.pos, 1600);
  ASSERT_TRUE(dfu.VerifyWithProgress(path, bar));
  // The bar still stood at 1600 from programming; a verify that stepped on from there would end at
  // 3200.
  EXPECT_EQ(bar.pos, 1600);
}

// Files that cannot be written are refused before the erase: the device's flash stays as it was,
// and the bootloader sees no DNLOAD at all.
TEST_F(DfuSim, FilesThatCannotBeWrittenAreRefusedBeforeTheErase) {
  const Bytes old = RandomBytes(4096, 20);
  std::copy(old.begin(), old.end(), Model().FlashForTest().begin());
  // The data run from 0x0803F000 to 0x08040FFF. The first 4 KiB fit, so the error must name
  // 0x08040000, the first address outside.
  std::string partly = HexText(0x0803F000, RandomBytes(0x2000, 21));  // past the 256 KiB end
  struct Case {
    const char* what;
    std::string text;
    FirmwareResult result;
    const char* detail;
  } const cases[] = {
      {"only the end record", ":00000001FF\n", FirmwareResult::NoData, "holds no data"},
      {"only an address record", Linear(0x0800) + "\n" + EndRecord() + "\n", FirmwareResult::NoData,
       "holds no data"},
      {"RAM", HexText(0x20000000, RandomBytes(64, 22)), FirmwareResult::DoesNotFit,
       "data at 0x20000000 lie outside the target's flash (0x08000000 - 0x0803FFFF)"},
      {"below the flash", HexText(0x07FFF000, RandomBytes(64, 23)), FirmwareResult::DoesNotFit,
       "0x07FFF000"},
      {"system memory", HexText(0x1FFFF800, RandomBytes(64, 24)), FirmwareResult::DoesNotFit,
       "0x1FFFF800"},
      {"partly past the end", partly, FirmwareResult::DoesNotFit, "data at 0x08040000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Model().ClearLog();
    dfu.SetFirmwarePath(Write(c.text));
    // Erase checks the file as well, so calling it on its own cannot wipe the device for a file
    // that Program would refuse.
    EXPECT_FALSE(dfu.Erase());
    EXPECT_EQ(dfu.LastResult(), c.result);
    EXPECT_NE(dfu.LastDetail().find(c.detail), std::string::npos) << dfu.LastDetail();
    EXPECT_FALSE(dfu.Program());
    EXPECT_EQ(Requests(), std::vector<Req>{}) << "no erase, no block";
    EXPECT_EQ(FlashAt(0x08000000, old.size()), old);
  }
}

TEST_F(DfuSim, TheMemoryLayoutComesFromTheBootloadersInterfaceString) {
  const auto layout = dfu.AnnouncedFlash();
  ASSERT_TRUE(layout.has_value());
  ASSERT_EQ(layout->size(), 1u);
  EXPECT_EQ(layout->front().start, 0x08000000u);
  EXPECT_EQ(layout->front().size, 256u * 1024);

  // Sectors that follow one another merge into one range: 4 * 16 + 1 * 64 + 7 * 128 = 1024 KiB.
  const auto f4 = ParseDfuSeLayout("@Internal Flash  /0x08000000/04*016Kg,01*064Kg,07*128Kg");
  ASSERT_TRUE(f4.has_value());
  ASSERT_EQ(f4->size(), 1u);
  EXPECT_EQ(f4->front().size, 1024u * 1024);
  // Read-only sectors ('a') are no place to write; two areas stay two ranges.
  const auto parts = ParseDfuSeLayout("@Flash /0x08000000/02*016Ka,02*016Kg/0x08100000/01*128Kg");
  ASSERT_TRUE(parts.has_value());
  ASSERT_EQ(parts->size(), 2u);
  // The two read-only 16 KiB sectors take up 0x8000 bytes, which moves the first writable address
  // to 0x08008000.
  EXPECT_EQ(parts->at(0).start, 0x08008000u);
  EXPECT_EQ(parts->at(0).size, 32u * 1024);
  EXPECT_EQ(parts->at(1).start, 0x08100000u);
  for (const char* bad :
       {"Internal Flash", "@Flash /08000000/04*016Kg", "@Flash /0x08000000/4*16Q"})
    EXPECT_FALSE(ParseDfuSeLayout(bad).has_value()) << bad;
}

TEST_F(DfuSim, SixteenBitAddressesArePlacedAtTheFlashBase) {
  // srec_cat writes no extended address record for data below 64 KiB.
  const Bytes data = RandomBytes(3000, 25);
  std::string text = HexText(0x00000000, data);
  // HexText writes an address record even for base 0, so it is cut off to leave bare 16-bit
  // addresses.
  text.erase(0, text.find('\n') + 1);  // the extended address record
  ASSERT_EQ(text.find(":02000004"), std::string::npos);
  dfu.SetFirmwarePath(Write(text));
  Model().ClearLog();
  ASSERT_TRUE(dfu.Program()) << dfu.LastDetail();
  // Request 0 is the erase; request 1 is the first pointer and shows where the data go.
  EXPECT_EQ(Requests().at(1), SetPointer(0x08000000));
  ASSERT_TRUE(dfu.Verify()) << dfu.LastDetail();
  EXPECT_EQ(FlashAt(0x08000000, data.size()), data);
}

TEST_F(DfuSim, AMassEraseTakesItsTimeAndHoldsTheNextRequest) {
  dfu.SetFirmwarePath(Write(HexText(0x08000000, RandomBytes(100, 26))));
  Model().ClearLog();
  const std::uint64_t t0 = clock.NowMs();
  ASSERT_TRUE(dfu.Erase()) << dfu.LastDetail();
  EXPECT_GE(clock.NowMs() - t0, 2000u) << "the erase of a 256 KiB part";
  // The DNBUSY answer to the erase announces its whole time in bwPollTimeout.
  sim::SimDfuBootloader model;
  std::uint8_t erase = dfu::kCmdErase;
  model.Control({dfu::kRequestOut, dfu::kDnload, 0, 0, 1}, {&erase, 1});
  std::uint8_t status[6] = {};
  model.Control({dfu::kRequestIn, dfu::kGetStatus, 0, 0, 6}, status);
  EXPECT_EQ(status[4], dfu::kDnBusy);
  // bwPollTimeout is 24 bits, low byte first, in bytes 1 to 3 of the status: D0 07 00 is 2000.
  // Byte 4 holds the state.
  EXPECT_EQ(status[1] | status[2] << 8 | status[3] << 16, 2000);
  EXPECT_EQ(model.BusyUntilMs(), 2000u);
  ASSERT_TRUE(dfu.Program()) << dfu.LastDetail();
  ASSERT_TRUE(dfu.Verify()) << dfu.LastDetail();
}

}  // namespace
}  // namespace quorvel::testing
