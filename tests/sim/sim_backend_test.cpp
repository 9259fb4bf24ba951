// SimBackend: the simulated device behind the UsbBackend port.
#include <gtest/gtest.h>

#include <thread>

#include "protocol/DeviceMessage.h"
#include "sim/SimBackend.h"

namespace quorvel::testing {
namespace {

using namespace std::chrono_literals;
using K = MessageKind;

// Sends a whole message as one OUT transfer. length() counts 16-bit words including the two header
// words, so the transfer takes twice that many bytes: a request without payload has length 2 and
// goes out as 4 bytes.
UsbResult WriteMessage(UsbDevice& d, const DeviceMessage& m) {
  const auto bytes = m.bytes();
  return d
      .WritePipe(kSimOutPipe, std::span<const std::uint8_t>(bytes.data(), 2 * m.length()), 100ms)
      .result;
}

TEST(SimBackend, OpensTheApplicationInterfaceWithTwoInterruptPipes) {
  ManualClock clock;
  SimBackend backend(SimFamily::PalvaMotion, clock);
  // The device is attached here, so NotFound means that this interface is not offered, not that
  // the device is missing.
  EXPECT_EQ(backend.Open(UsbInterface::Bootloader).status, UsbResult::NotFound);
  UsbOpenResult open = backend.Open(UsbInterface::Application);
  ASSERT_EQ(open.status, UsbResult::Ok);
  ASSERT_TRUE(open.device);
  EXPECT_EQ(open.device->DeviceSpeed(), 2);
  const auto pipes = open.device->Pipes();
  ASSERT_EQ(pipes.size(), 2u);
  EXPECT_EQ(pipes[0].pipeId, kSimInPipe);
  EXPECT_TRUE(pipes[0].isIn());
  EXPECT_EQ(pipes[0].type, PipeType::Interrupt);
  EXPECT_EQ(pipes[0].maximumPacketSize, 64);
  EXPECT_EQ(pipes[1].pipeId, kSimOutPipe);
  EXPECT_EQ(pipes[1].type, PipeType::Interrupt);
}

TEST(SimBackend, ReadWithNothingReadyMovesAManualClockByTheTimeout) {
  ManualClock clock(5000);
  SimBackend backend(SimFamily::BiocideSensor, clock);
  auto device = backend.Open(UsbInterface::Application).device;
  std::uint8_t buffer[64];
  const UsbTransfer t = device->ReadPipe(kSimInPipe, buffer, 100ms);
  EXPECT_EQ(t.result, UsbResult::Timeout);
  // The read itself moves the clock: 5000 plus the 100 ms timeout gives 5100, with no real
  // waiting.
  EXPECT_EQ(clock.NowMs(), 5100u);
}

TEST(SimBackend, AnswersAWriteOnTheNextReadOnePacketPerMillisecond) {
  ManualClock clock;
  SimBackend backend(SimFamily::VOQ, clock);
  auto device = backend.Open(UsbInterface::Application).device;
  // Header and payload as two transfers, the way the link sends a record.
  const std::uint16_t probe[] = {2222, 33};
  // Two header words and two payload words make 8 bytes. The first transfer below carries bytes 0
  // to 3 and the second bytes 4 to 7, so the device has to hold the header until its payload
  // arrives.
  const DeviceMessage write(0x53, K::Write, 0, probe);
  const auto bytes = write.bytes();
  ASSERT_EQ(
      device->WritePipe(kSimOutPipe, std::span<const std::uint8_t>(bytes.data(), 4), 100ms).result,
      UsbResult::Ok);
  ASSERT_EQ(
      device->WritePipe(kSimOutPipe, std::span<const std::uint8_t>(bytes.data() + 4, 4), 100ms)
          .result,
      UsbResult::Ok);
  std::uint8_t buffer[64];
  UsbTransfer t = device->ReadPipe(kSimInPipe, buffer, 100ms);
  ASSERT_EQ(t.result, UsbResult::Ok);
  ASSERT_EQ(t.transferred, 8u);
  std::uint16_t words[4];
  BytesToWords(buffer, 4, words);
  // The first header word is the id in the high byte and the length in words in the low byte, so
  // 0x5304 is message 0x53 with 4 words. The second, 0x1000, marks a Record with value 0: the
  // Write is answered with the stored record.
  EXPECT_EQ(words[0], 0x5304);
  EXPECT_EQ(words[1], 0x1000);
  EXPECT_EQ(words[2], 2222);
  EXPECT_EQ(words[3], 33);

  // A request for the channel descriptions queues enough packets for the five timed reads that
  // follow.
  ASSERT_EQ(WriteMessage(*device, DeviceMessage(0x35, K::Record, 0)), UsbResult::Ok);
  std::uint64_t last = clock.NowMs();
  for (int i = 0; i < 5; ++i) {
    t = device->ReadPipe(kSimInPipe, buffer, 100ms);
    ASSERT_EQ(t.result, UsbResult::Ok);
    EXPECT_GE(clock.NowMs(), last + 1) << "one packet per millisecond";
    EXPECT_LE(clock.NowMs(), last + 2) << "no idle waiting while packets are ready";
    last = clock.NowMs();
  }
}

TEST(SimBackend, UnplugMakesHandlesGoneAndPowerCycleNeedsANewOpen) {
  ManualClock clock;
  SimBackend backend(SimFamily::VOQLight, clock);
  auto device = backend.Open(UsbInterface::Application).device;
  // The fault falls 30 ms into a read that may wait 100 ms. A read that sat out its timeout would
  // leave the clock at 100 or more, which the check on the time below rules out.
  backend.WithDevice([&](SimDevice& d) { d.Faults().unplugAtMs = clock.NowMs() + 30; });
  std::uint8_t buffer[64];
  // The unplug happens while the read waits.
  EXPECT_EQ(device->ReadPipe(kSimInPipe, buffer, 100ms).result, UsbResult::DeviceGone);
  EXPECT_LT(clock.NowMs(), 100u);
  EXPECT_EQ(WriteMessage(*device, DeviceMessage(0x01, K::Record, 0)), UsbResult::DeviceGone);
  EXPECT_EQ(device->FlushPipe(kSimInPipe), UsbResult::DeviceGone);
  EXPECT_EQ(backend.Open(UsbInterface::Application).status, UsbResult::NotFound);

  // The device is attached again after this, yet the old handle belongs to the earlier attachment
  // and must not come back to life.
  backend.WithDevice([](SimDevice& d) { d.PowerCycle(); });
  EXPECT_EQ(device->ReadPipe(kSimInPipe, buffer, 10ms).result, UsbResult::DeviceGone)
      << "a handle from before the re-enumeration stays dead";
  auto fresh = backend.Open(UsbInterface::Application).device;
  ASSERT_TRUE(fresh);
  ASSERT_EQ(WriteMessage(*fresh, DeviceMessage(0x01, K::Record, 0)), UsbResult::Ok);
  const UsbTransfer t = fresh->ReadPipe(kSimInPipe, buffer, 100ms);
  EXPECT_EQ(t.result, UsbResult::Ok);
  // 14 bytes are the 7 words of the identification record: two header words and five of payload.
  EXPECT_EQ(t.transferred, 14u);
}

TEST(SimBackend, WrongPipesStall) {
  ManualClock clock;
  SimBackend backend(SimFamily::PalvaMotion, clock);
  auto device = backend.Open(UsbInterface::Application).device;
  std::uint8_t buffer[64];
  // The directions are swapped on purpose: a read on the OUT pipe and a write on the IN pipe must
  // fail as a stall, not run into the 10 ms timeout.
  EXPECT_EQ(device->ReadPipe(kSimOutPipe, buffer, 10ms).result, UsbResult::Stall);
  EXPECT_EQ(device->WritePipe(kSimInPipe, buffer, 10ms).result, UsbResult::Stall);
  EXPECT_EQ(device->ControlTransfer({}, {}, 10ms).result, UsbResult::NotSupported);
}

TEST(SimBackendThreaded, ReaderAndWriterShareTheDevice) {
  ManualClock clock;
  SimBackend backend(SimFamily::VOQ, clock);
  auto device = backend.Open(UsbInterface::Application).device;
  constexpr int kQueries = 200;
  std::atomic<int> answers{0};
  std::thread reader([&] {
    std::uint8_t buffer[64];
    std::vector<std::uint16_t> pending;
    // The limit on reads makes a lost answer end in a failed count instead of a test that hangs.
    for (int i = 0; i < 100000 && answers.load() < kQueries; ++i) {
      const UsbTransfer t = device->ReadPipe(kSimInPipe, buffer, 10ms);
      for (std::size_t b = 0; b + 1 < t.transferred; b += 2)
        pending.push_back(static_cast<std::uint16_t>(buffer[b] | (buffer[b + 1] << 8)));
      std::size_t pos = 0;
      // A packet need not end where a message ends. A message is taken only when its two header
      // words and the full length from the low byte are there; the rest stays in pending for the
      // next read.
      while (pos + 2 <= pending.size() && pos + (pending[pos] & 0xFF) <= pending.size()) {
        // 0x3704 is the status report: id 0x37 and 4 words, of which two are header and two hold
        // the 32-bit status.
        if (pending[pos] == 0x3704) answers.fetch_add(1);
        pos += pending[pos] & 0xFF;
      }
      pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(pos));
    }
  });
  // These writes run while the reader thread is polling the same handle, which is the sharing
  // under test.
  for (int i = 0; i < kQueries; ++i)
    EXPECT_EQ(WriteMessage(*device, DeviceMessage(0x37, K::Query, 0)), UsbResult::Ok);
  reader.join();
  EXPECT_EQ(answers.load(), kQueries);
}

TEST(SimBackendThreaded, CancelWakesAWaitingRead) {
  // This needs the steady clock. With a manual clock the read would move the time forward by
  // itself and return, so there would be no waiting read to cancel.
  SimBackend backend(SimFamily::BiocideSensor, SteadyClock::Instance());
  auto device = backend.Open(UsbInterface::Application).device;
  const auto start = std::chrono::steady_clock::now();
  std::thread reader([&] {
    std::uint8_t buffer[64];
    // A cancelled read gives the same result as one that timed out. Only the elapsed time tells
    // them apart: under 5 s for a read allowed 10 s.
    EXPECT_EQ(device->ReadPipe(kSimInPipe, buffer, 10s).result, UsbResult::Timeout);
  });
  // Gives the reader thread time to enter ReadPipe before the cancel is sent.
  std::this_thread::sleep_for(20ms);
  device->CancelPendingReads();
  reader.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

}  // namespace
}  // namespace quorvel::testing
