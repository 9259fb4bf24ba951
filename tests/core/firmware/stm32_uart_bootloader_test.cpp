// The front-end programmer's frames against a scripted device: the exact words on the OUT pipe,
// the time limits, the replies it takes and refuses, and the checked file.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "firmware/STM32UARTBootloader.h"
#include "protocol/MessageCatalogue.h"
#include "support/FakeDocumentHost.h"
#include "support/HexFixtures.h"
#include "support/ScriptedUsb.h"

namespace quorvel::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Words = std::vector<std::uint16_t>;

// One frame the programmer sent: its two header words and its payload bytes (pad included).
struct Frame {
  // Both header words travel low byte first. The low byte of word0 is the whole length in 16-bit
  // words, header included, and its high byte the message id; word1 holds the kind in its top four
  // bits and a byte count below. So 0x0303 and 0x2001 mean three words, id 0x03, kind 0x2, one
  // byte.
  std::uint16_t word0 = 0, word1 = 0;
  Bytes payload;
  unsigned count() const { return word1 & 0x0FFFu; }
  // Cuts off the pad byte by the header's count. The count is clamped to the payload's size,
  // because a read request (kind 0x1) carries the number of reply bytes it wants there, which can
  // exceed what the frame itself holds: 17 against a payload of 2.
  Bytes bytes() const {
    return {payload.begin(), payload.begin() + std::min<long>(count(), long(payload.size()))};
  }
};

// Runs the programmer over a real link to a scripted device. The write handler rebuilds frames
// from the byte stream, records them in frames and sends back what answer returns, so a test sets
// answer, calls the programmer and then inspects frames by index.
struct UartFixture : ::testing::Test {
  ScriptedUsbBackend backend;
  FakeDocumentHost host;
  InlineExecutor ui;
  ManualClock clock{1'000'000};
  // Members are initialised in declaration order and destroyed in reverse, so the backend, host,
  // executor and clock must stay above the link, and the link above the programmer built on it.
  CUsbLink link{backend, host, ui, clock};
  std::shared_ptr<ScriptedUsbDevice> device = std::make_shared<ScriptedUsbDevice>();
  CSTM32UARTBootloader boot{link, clock};
  TempFolder folder;

  std::vector<Frame> frames;
  // The kind put on the replies that answer returns; a test changes it to send the right bytes
  // under the wrong kind.
  MessageKind replyKind = MessageKind::Record;
  // The front end's answer to a frame (nullopt: no reply at all). Default: acknowledge, and answer
  // read counts with the ACK and n bytes 0xA5.
  std::function<std::optional<Bytes>(const Frame&)> answer =
      [](const Frame& f) -> std::optional<Bytes> {
    // Kind 0x1 asks for a reply of count() bytes, the ACK among them, so the buffer is sized by
    // the count and its first byte overwritten: a count of 17 gives 0x79 and sixteen 0xA5.
    if ((f.word1 >> 12) == 0x1) {
      Bytes r(f.count(), 0xA5);
      r[0] = 0x79;
      return r;
    }
    return Bytes{0x79};
  };

  void SetUp() override {
    link.SetManualStepping(true);
    device->SetClock(&clock);
    device->OnWrite([this](ScriptedUsbDevice& d, std::span<const std::uint8_t> bytes) {
      // A write need not line up with a frame, so bytes are gathered here and frames are cut off
      // the front once complete; an incomplete tail waits for the next write.
      pending_.insert(pending_.end(), bytes.begin(), bytes.end());
      while (pending_.size() >= 4) {
        // The first byte counts words, so a length of 3 means 6 bytes: 4 of header and 2 of
        // payload.
        const std::size_t size = 2 * std::size_t(pending_[0]);
        if (pending_.size() < size) return;
        Frame f;
        f.word0 = std::uint16_t(pending_[0] | pending_[1] << 8);
        f.word1 = std::uint16_t(pending_[2] | pending_[3] << 8);
        f.payload.assign(pending_.begin() + 4, pending_.begin() + long(size));
        pending_.erase(pending_.begin(), pending_.begin() + long(size));
        // Messages with another id are consumed without a record or an answer, so other traffic
        // from the link does not shift the frame indexes the tests rely on.
        if ((f.word0 >> 8) != msg::kBridge) continue;
        // Recorded before answer is called: answers look at frames and expect the current frame to
        // be its last entry.
        frames.push_back(f);
        if (auto reply = answer(f)) d.QueueMessage(Reply(*reply, replyKind));
      }
    });
    backend.Place(UsbInterface::Application, device);
    ASSERT_TRUE(link.Poll());
    // Replies reach the programmer through its bridge, so this must be set before the first
    // exchange.
    link.SetReplyTarget(boot.Bridge());
  }

  // Packs the bytes two to a word, low byte first, and puts the byte count in the header value,
  // since the word count alone cannot tell an odd length: three bytes fill two words but are sent
  // with the value 3.
  static DeviceMessage Reply(const Bytes& bytes, MessageKind kind = MessageKind::Record) {
    Words w((bytes.size() + 1) / 2, 0);
    for (std::size_t i = 0; i < bytes.size(); ++i)
      w[i / 2] |= std::uint16_t(bytes[i] << (8 * (i % 2)));
    return DeviceMessage(msg::kBridge, kind, unsigned(bytes.size()), w);
  }

  std::filesystem::path Hex(const std::string& text) {
    const auto p = folder / "f.hex";
    WriteFile(p, text);
    boot.SetFirmwarePath(p);
    return p;
  }

 private:
  // Bytes received but not yet cut into a frame.
  Bytes pending_;
};

TEST_F(UartFixture, FramesOfEachExchangeAsTheDeviceReadsThem) {
  const Bytes sync = {0x7F};
  ASSERT_TRUE(boot.Exchange(sync.data(), 1));
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].word0, 0x0303);
  EXPECT_EQ(frames[0].word1, 0x2001);
  EXPECT_EQ(frames[0].payload.size(), 2u) << "0x7F and one pad byte";
  EXPECT_EQ(frames[0].payload[0], 0x7F);

  frames.clear();
  Bytes data(17);
  for (int i = 0; i < 16; ++i) data[i] = std::uint8_t(0x10 * i + 1);
  ASSERT_TRUE(boot.WriteMemory(0x08000000, 16, data.data()));
  ASSERT_EQ(frames.size(), 4u);
  // A command goes out with its complement, 0x31 ^ 0xFF = 0xCE, and each frame is one exchange:
  // command, address, count, then data.
  EXPECT_EQ(frames[0].bytes(), (Bytes{0x31, 0xCE}));
  EXPECT_EQ(frames[1].word0, 0x0305);
  EXPECT_EQ(frames[1].word1, 0x2005);
  // The address is sent high byte first, followed by the XOR of its four bytes, here 0x08; the
  // sixth byte is the pad.
  EXPECT_EQ(frames[1].payload, (Bytes{0x08, 0x00, 0x00, 0x00, 0x08, 0x00})) << "three words";
  EXPECT_EQ(frames[2].bytes(), (Bytes{0x11, 0x01}));
  // Sixteen data bytes and their XOR make 17 bytes, padded to 18: nine words plus two of header
  // give the length 0x0B, and 17 is the 0x11 in word1.
  EXPECT_EQ(frames[3].word0, 0x030B);
  EXPECT_EQ(frames[3].word1, 0x2011);
  std::uint8_t x = 0;
  for (int i = 0; i < 16; ++i) x ^= data[i];
  EXPECT_EQ(frames[3].payload.back(), 0x00) << "pad";
  EXPECT_EQ(frames[3].payload[16], x) << "the data's XOR after the 16 bytes";

  frames.clear();
  Bytes out(16);
  ASSERT_TRUE(boot.ReadMemory(0x08000010, 16, out.data()));
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].bytes(), (Bytes{0x11, 0xEE}));
  EXPECT_EQ(frames[1].bytes(), (Bytes{0x08, 0x00, 0x00, 0x10, 0x18}));
  EXPECT_EQ(frames[2].word0, 0x0303);
  // Kind 0x1 with the value 17 asks for the ACK and 16 data bytes in one reply, while the payload
  // holds the count 0x10 and its complement 0xEF.
  EXPECT_EQ(frames[2].word1, 0x1011);
  EXPECT_EQ(frames[2].payload, (Bytes{0x10, 0xEF}));
  EXPECT_EQ(out, Bytes(16, 0xA5));
}

TEST_F(UartFixture, A255ByteRecordFileIsWrittenInAlignedChunksAndReadBackInPiecesOfOneReply) {
  // srec_cat writes records of up to 255 bytes; the ROM bootloader takes words, and the one-byte
  // count of a 255-byte write (n + 1) wraps to 0.
  const auto image = RandomBytes(600, 5);
  Hex(HexText(0x08000000, image, 255));
  Bytes flash(1024, 0xFF);
  answer = [&](const Frame& f) -> std::optional<Bytes> {
    if ((f.word1 >> 12) != 0x1) return Bytes{0x79};
    const unsigned n = f.payload[0];
    // The current frame is already recorded, so the last entry is the count and the one before it
    // the address it applies to.
    const Bytes& a = frames[frames.size() - 2].payload;
    const std::uint32_t at =
        (std::uint32_t(a[0]) << 24 | a[1] << 16 | a[2] << 8 | a[3]) - 0x08000000;
    Bytes r = {0x79};
    r.insert(r.end(), flash.begin() + at, flash.begin() + at + n);
    return r;
  };
  ASSERT_TRUE(boot.Program()) << boot.LastDetail();
  struct Write {
    std::uint32_t address;
    unsigned count;
  };
  // Rebuilds the flash contents from the recorded frames: each write command is followed by its
  // address, count and data frames. Verify later reads from this copy, so it has to be filled
  // before that call.
  std::vector<Write> writes;
  for (std::size_t i = 0; i + 3 < frames.size(); ++i) {
    if (frames[i].bytes() != Bytes{0x31, 0xCE}) continue;
    const Bytes a = frames[i + 1].bytes();
    const std::uint32_t at = std::uint32_t(a[0]) << 24 | a[1] << 16 | a[2] << 8 | a[3];
    const unsigned count = frames[i + 2].bytes()[0];  // n + 1 as the bridge sends it
    writes.push_back({at, count - 1});
    const Bytes data = frames[i + 3].bytes();
    ASSERT_EQ(data.size(), count) << "n data bytes and their XOR";
    std::copy(data.begin(), data.end() - 1, flash.begin() + (at - 0x08000000));
  }
  // Each write must start where the last one ended, so a gap, an overlap or a change of order
  // fails here. 252 is a multiple of 4, and its n + 1 = 253 still fits in one byte.
  std::uint32_t next = 0x08000000;
  for (const Write& w : writes) {
    EXPECT_EQ(w.address, next);
    EXPECT_EQ(w.address % 4, 0u);
    EXPECT_EQ(w.count % 4, 0u);
    EXPECT_LE(w.count, 252u);
    next += w.count;
  }
  EXPECT_EQ(writes.size(), 3u) << "600 bytes: two chunks of 252 and one of 96";
  EXPECT_EQ(next, 0x08000000u + 600);
  EXPECT_EQ(Bytes(flash.begin(), flash.begin() + 600), image);

  frames.clear();
  ASSERT_TRUE(boot.Verify()) << boot.LastDetail();
  std::vector<unsigned> pieces;
  for (const Frame& f : frames)
    if ((f.word1 >> 12) == 0x1) pieces.push_back(f.payload[0]);
  // Full replies across the chunks' borders: no short read where a write chunk ended.
  EXPECT_EQ(pieces, (std::vector<unsigned>{59, 59, 59, 59, 59, 59, 59, 59, 59, 59, 10}));
}

TEST(UartChunks, ReadsRunAcrossWriteChunksButNeverIntoAGap) {
  // 300 bytes, a gap, then 10 bytes at an odd address: writes of 252 + 48 and one padded word
  // run; reads of full replies over the first run, and only the padded run after the gap.
  HexImage image;
  image.segments = {{0x08000000, std::vector<std::uint8_t>(300, 1)},
                    {0x08001001, std::vector<std::uint8_t>(10, 2)}};
  const WriteGeometry g{.maxChunk = 252, .alignment = 4, .maxRead = 59};
  using Ranges = std::vector<std::pair<std::uint32_t, std::size_t>>;
  // The ten bytes span 0x08001001 to 0x0800100B; rounding both ends out to a multiple of 4 gives
  // 0x08001000 to 0x0800100C, so 12 bytes.
  EXPECT_EQ(CImageProgrammer::Chunks(image, g),
            (Ranges{{0x08000000, 252}, {0x080000FC, 48}, {0x08001000, 12}}));
  // Five reads of 59 cover 295 bytes (0x127), passing the write border at 0xFC without stopping;
  // the last 5 bytes end the run instead of reaching into the gap.
  EXPECT_EQ(CImageProgrammer::ReadChunks(image, g), (Ranges{{0x08000000, 59},
                                                            {0x0800003B, 59},
                                                            {0x08000076, 59},
                                                            {0x080000B1, 59},
                                                            {0x080000EC, 59},
                                                            {0x08000127, 5},
                                                            {0x08001000, 12}}));
}

TEST_F(UartFixture, PaddingToTheWordIsErasedFlashAndVerifiedToo) {
  // 6 bytes at an odd address: one aligned chunk from 0x08000100 to 0x08000108.
  Hex(Linear(0x0800) + "\n" + HexRecord(0, 0x0101, {1, 2, 3, 4, 5, 6}) + "\n" + EndRecord() + "\n");
  ASSERT_TRUE(boot.Program()) << boot.LastDetail();
  ASSERT_GE(frames.size(), 6u);
  // Frames 0 and 1 are the erase and its parameter and frame 2 the write command, so the address
  // is frame 3, the count frame 4 and the data frame 5.
  EXPECT_EQ(frames[3].bytes(), (Bytes{0x08, 0x00, 0x01, 0x00, 0x09}));
  EXPECT_EQ(frames[5].bytes(),
            (Bytes{0xFF, 1, 2, 3, 4, 5, 6, 0xFF, 0xFF ^ 1 ^ 2 ^ 3 ^ 4 ^ 5 ^ 6 ^ 0xFF}));
  // The default answer reads 0xA5 everywhere: the padding differs first, at 0x08000100.
  EXPECT_FALSE(boot.Verify());
  EXPECT_NE(boot.LastDetail().find("0x08000100"), std::string::npos) << boot.LastDetail();
}

TEST_F(UartFixture, RepliesThatFailAnExchange) {
  const Bytes sync = {0x7F};
  struct Case {
    const char* what;
    std::function<std::optional<Bytes>(const Frame&)> answer;
    MessageKind kind = MessageKind::Record;
    // Bounds on the time the failed exchange takes. The low maximum of the first two cases shows
    // that a bad answer ends the wait, while the minimum of 202 in the others (n = 1) shows that
    // the full limit was waited out.
    std::uint64_t minMs, maxMs;
  };
  const Case cases[] = {
      {"NACK fails at once", [](const Frame&) { return Bytes{0x1F}; }, MessageKind::Record, 0, 100},
      {"an empty reply fails at once", [](const Frame&) { return Bytes{}; }, MessageKind::Record, 0,
       100},
      {"no reply fails after n + 201 ms", [](const Frame&) { return std::nullopt; },
       MessageKind::Record, 202, 400},
      {"a kind 0x2 reply is not a reply", [](const Frame&) { return Bytes{0x79}; },
       MessageKind::Write, 202, 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    answer = c.answer;
    replyKind = c.kind;
    const std::uint64_t t0 = clock.NowMs();
    EXPECT_FALSE(boot.Exchange(sync.data(), 1));
    EXPECT_GE(clock.NowMs() - t0, c.minMs);
    EXPECT_LE(clock.NowMs() - t0, c.maxMs);
  }
}

TEST_F(UartFixture, AReadBackIsTakenOnlyAsFarAsTheReplyReaches) {
  // An acknowledged reply that carries fewer bytes than asked for.
  answer = [](const Frame& f) -> std::optional<Bytes> {
    if ((f.word1 >> 12) == 0x1) return Bytes{0x79, 1, 2, 3};
    return Bytes{0x79};
  };
  Bytes out(16, 0);
  EXPECT_FALSE(boot.ReadMemory(0x08000000, 16, out.data()));
  // A reply that claims more bytes than the message holds counts only what it holds.
  answer = [this](const Frame& f) -> std::optional<Bytes> {
    if ((f.word1 >> 12) == 0x1) {
      // Two words hold only 0x79, 1, 2 and 3, while the header value claims 17 bytes. The message
      // is queued by hand because Reply would set a matching count, and nullopt keeps a second
      // reply from following.
      const std::uint16_t words[] = {0x0179, 0x0302};
      device->QueueMessage(DeviceMessage(msg::kBridge, MessageKind::Record, 17, words));
      return std::nullopt;
    }
    return Bytes{0x79};
  };
  EXPECT_FALSE(boot.ReadMemory(0x08000000, 16, out.data()));
}

TEST_F(UartFixture, ConnectGivesUpAfterFourSyncsWithinItsTimeLimit) {
  answer = [](const Frame&) { return std::nullopt; };
  const std::uint64_t t0 = clock.NowMs();
  EXPECT_FALSE(boot.Connect(2));
  const std::uint64_t took = clock.NowMs() - t0;
  // Each of the four attempts takes at least 500 ms plus the 202 ms limit of a one-byte exchange,
  // after an initial 500 ms: 500 + 4 * 702 = 3308 ms.
  EXPECT_GE(took, 500u + 4 * (500 + 202));
  EXPECT_LE(took, 500u + 4 * (600 + 302));
  EXPECT_EQ(boot.LastResult(), FirmwareResult::NoBootloader);
  EXPECT_EQ(frames.size(), 4u);
}

TEST_F(UartFixture, ADamagedFileIsRefusedBeforeAnyFrame) {
  std::string text = HexText(0x08000000, RandomBytes(64, 1));
  text[text.find('\n', 20) - 1] ^= 1;  // the checksum of the second line
  Hex(text);
  EXPECT_FALSE(boot.Program());
  EXPECT_EQ(boot.LastResult(), FirmwareResult::DamagedFile);
  EXPECT_NE(boot.LastDetail().find("line 2"), std::string::npos) << boot.LastDetail();
  EXPECT_FALSE(boot.Verify());
  EXPECT_TRUE(frames.empty()) << "not even the erase";
  boot.SetFirmwarePath(folder / "missing.hex");
  EXPECT_FALSE(boot.Program());
  EXPECT_EQ(boot.LastResult(), FirmwareResult::CannotOpenFile);
  EXPECT_TRUE(frames.empty());
}

TEST_F(UartFixture, RecordsGoToTheirOwnAddresses) {
  // A segment base, a hole, and a record whose offset is not where the one before ended.
  Hex(Linear(0x0801) + "\n" + HexRecord(0, 0x0000, {1, 2, 3, 4}) + "\n" +
      HexRecord(0, 0x0100, {5, 6}) + "\n" + HexRecord(2, 0, {0x10, 0x00}) + "\n" +
      HexRecord(0, 0x0010, {7}) + "\n" + EndRecord() + "\n");
  ASSERT_TRUE(boot.Program()) << boot.LastDetail();
  std::vector<Bytes> addresses;
  for (std::size_t i = 0; i + 1 < frames.size(); ++i)
    if (frames[i].bytes() == Bytes{0x31, 0xCE}) addresses.push_back(frames[i + 1].bytes());
  // The segment record replaces the linear base: 0x1000 * 16 + 0x0010 = 0x00010010. Chunks go out
  // in ascending address order, so this last record of the file is written first.
  EXPECT_EQ(addresses, (std::vector<Bytes>{{0x00, 0x01, 0x00, 0x10, 0x11},
                                           {0x08, 0x01, 0x00, 0x00, 0x09},
                                           {0x08, 0x01, 0x01, 0x00, 0x08}}));
  EXPECT_EQ(frames[0].bytes(), (Bytes{0x43, 0xBC}));
  EXPECT_EQ(frames[1].bytes(), (Bytes{0x00, 0xFF})) << "the erase parameter as the device expects";
}

TEST_F(UartFixture, AFrontEndThatFallsSilentEndsTheRunThere) {
  Hex(HexText(0x08000000, RandomBytes(50 * 16, 9), 16));
  answer = [this](const Frame&) -> std::optional<Bytes> {
    // The erase takes two frames and each chunk four, so the 15th frame, the write command of the
    // fourth chunk, is the first left unanswered. Three chunks of 252 bytes are 756, or 0x2F4,
    // which gives the address in the error.
    if (frames.size() > 2 + 4 * 3) return std::nullopt;  // after the erase and three chunks
    return Bytes{0x79};
  };
  const std::uint64_t t0 = clock.NowMs();
  EXPECT_FALSE(boot.Program());
  EXPECT_EQ(boot.LastResult(), FirmwareResult::TransferFailed);
  EXPECT_NE(boot.LastDetail().find("stopped answering while writing at 0x080002F4"),
            std::string::npos)
      << boot.LastDetail();
  EXPECT_EQ(frames.size(), 2u + 4 * 3 + 1) << "nothing sent after the unanswered frame";
  EXPECT_LT(clock.NowMs() - t0, 1000u);
}

TEST_F(UartFixture, LeaveStartsTheFirmwareAtTheFlashBase) {
  ASSERT_TRUE(boot.Leave());
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].bytes(), (Bytes{0x21, 0xDE}));
  EXPECT_EQ(frames[1].bytes(), (Bytes{0x08, 0x00, 0x00, 0x00, 0x08}));
}

// The protocol over a line of another kind: what it sends, how it asks for a read-back and what it
// takes of the answer, with no bridge frame in between.
TEST(UartOnAnyPort, TheProtocolTalksOnlyToItsPort) {
  // Records what is sent and answers at once, without a device or a link. Reply() hands out a view
  // of the member reply, so it holds until the next Send or Request changes that buffer.
  struct ScriptedPort final : UartPort {
    Outcome Send(std::span<const std::uint8_t> bytes, std::uint64_t) override {
      sent.emplace_back(bytes.begin(), bytes.end());
      reply = {0x79};
      return Outcome::Answered;
    }
    Outcome Request(std::span<const std::uint8_t> bytes, unsigned replyBytes, std::uint64_t,
                    std::uint64_t) override {
      sent.emplace_back(bytes.begin(), bytes.end());
      asked = replyBytes;
      reply = {0x79, 0xA1, 0xA2, 0xA3};  // one byte short of the four asked for
      // Asked for the ACK and two bytes, it answers with exactly those three, so the second read
      // succeeds where the first, asking for five, is one byte short.
      if (replyBytes == 3) reply.pop_back();
      return Outcome::Answered;
    }
    std::span<const std::uint8_t> Reply() const override { return reply; }
    void Drain(std::uint64_t) override {}
    std::vector<Bytes> sent;
    Bytes reply;
    unsigned asked = 0;
  } port;
  ManualClock clock(1000);
  CSTM32UARTBootloader boot(port, clock);
  EXPECT_EQ(boot.Bridge(), nullptr);
  ASSERT_TRUE(boot.Connect(2));
  EXPECT_EQ(port.sent, (std::vector<Bytes>{{0x7F}}));

  port.sent.clear();
  std::uint8_t out[4] = {};
  EXPECT_FALSE(boot.ReadMemory(0x08000010, 4, out)) << "an answer short of its bytes is refused";
  EXPECT_EQ(port.sent,
            (std::vector<Bytes>{{0x11, 0xEE}, {0x08, 0x00, 0x00, 0x10, 0x18}, {0x04, 0xFB}}));
  EXPECT_EQ(port.asked, 5u);
  ASSERT_TRUE(boot.ReadMemory(0x08000010, 2, out));
  EXPECT_EQ(out[0], 0xA1);
  EXPECT_EQ(out[1], 0xA2);
}

}  // namespace
}  // namespace quorvel::testing
