// The main controller's bridge to the front end's bootloader: the tool's id 0x03 frames become
// AN3155 on the UART, answers come back as id 0x03 Record messages after the wire time; the fault
// knobs of bridge and front end.
#include <gtest/gtest.h>

#include <numeric>

#include "sim/SimHost.h"

namespace quorvel::testing {
namespace {

using K = MessageKind;
using Bytes = std::vector<std::uint8_t>;
constexpr MessageId kBridge = 0x03;

// A test opens the bridge, syncs with 0x7F and then talks in Exchange steps: Frame sends, Run lets
// simulated time pass, Replies turns the Record messages back into bytes. Tests that care about
// timing call Frame and Run themselves to look between the two.
class BridgeHost : public SimHost {
 public:
  BridgeHost() : SimHost(SimFamily::VOQ) {}

  // Bridge() is null for a family without a front end; the constructor's VOQ has one, so the
  // dereference holds.
  SimUartBridge& bridge() { return *device->Bridge(); }
  SimStm32Bootloader& frontEnd() { return bridge().FrontEnd(); }

  // Needed again after a power cycle, which closes the bridge.
  void Open() {
    Send(kBridge, K::Switch, 1);
    Run(100);  // the front end's bootloader starts
  }

  // One frame as the front-end programmer sends it: header, then the bytes padded to words.
  void Frame(const Bytes& bytes, K kind = K::Write, unsigned value = 0) {
    // A Write always states its own byte count, so the caller's 'value' counts only for other
    // kinds, such as a Record that states how many reply bytes it wants.
    if (kind == K::Write) value = static_cast<unsigned>(bytes.size());
    // Rounds up to whole words: a 5-byte address frame takes 3 words, the header says 3 + 2 = 5
    // words, and 'value' keeps the true 5 bytes apart from the one byte of padding.
    const int words = static_cast<int>((bytes.size() + 1) / 2);
    const std::uint16_t header[2] = {HeaderWord0(words + 2, kBridge), HeaderWord1(kind, value)};
    std::uint8_t h[4];
    WordsToBytes(header, h);
    device->InterruptOut(h);
    Bytes payload = bytes;
    payload.resize(2 * std::size_t(words), 0x00);
    device->InterruptOut(payload);
  }

  // Sends a frame and waits up to 'ms' for the replies; returns their bytes, one vector each.
  std::vector<Bytes> Exchange(const Bytes& bytes, std::uint64_t ms = 100, K kind = K::Write,
                              unsigned value = 0) {
    // An answer later than 'ms' is not in the result. Where a test expects silence, 'ms' must
    // therefore exceed the normal answer time.
    Frame(bytes, kind, value);
    return Replies(Run(ms));
  }

  static std::vector<Bytes> Replies(const std::vector<DeviceMessage>& out) {
    std::vector<Bytes> r;
    for (const DeviceMessage& m : Select(out, kBridge, K::Record)) {
      // The value holds the byte count, since words alone cannot express an odd length. The low
      // byte of each word comes first: 0xA079 unpacks to 0x79, 0xA0.
      Bytes b(m.value());
      for (std::size_t i = 0; i < b.size(); ++i)
        b[i] = std::uint8_t(m.payload()[i / 2] >> (8 * (i % 2)));
      r.push_back(b);
    }
    return r;
  }

  // Big-endian with an XOR check byte: 0x08000100 becomes 08 00 01 00 09.
  static Bytes Address(std::uint32_t a) {
    Bytes b = {std::uint8_t(a >> 24), std::uint8_t(a >> 16), std::uint8_t(a >> 8), std::uint8_t(a)};
    b.push_back(b[0] ^ b[1] ^ b[2] ^ b[3]);
    return b;
  }
  // The check byte covers the data only, not the count, which went out in the pair before it.
  static Bytes WithXor(Bytes data) {
    data.push_back(
        std::accumulate(data.begin(), data.end(), std::uint8_t{0},
                        [](std::uint8_t x, std::uint8_t b) { return std::uint8_t(x ^ b); }));
    return data;
  }

  // Write command, address, count pair and data frame as the programmer sends them; the answers.
  std::vector<Bytes> Write(std::uint32_t a, const Bytes& data) {
    std::vector<Bytes> all;
    // Eight bits limit a write to 255 bytes. The pair counts the data frame with its check byte:
    // 16 bytes give 0x11 and 0x11 ^ 0x10 = 0x01. All four frames are sent even after a NACK, so
    // the result shows at which step a write was refused.
    const auto n = std::uint8_t(data.size());
    for (const Bytes& f : {Bytes{0x31, 0xCE}, Address(a),
                           Bytes{std::uint8_t(n + 1), std::uint8_t((n + 1) ^ n)}, WithXor(data)})
      for (Bytes& r : Exchange(f, 100)) all.push_back(r);
    return all;
  }
};

const Bytes kAck = {0x79};
const Bytes kNack = {0x1F};

TEST(SimUartBridge, ClosedUntilSwitchOne) {
  BridgeHost h;
  EXPECT_TRUE(h.Exchange({0x7F}).empty()) << "no bridge before Switch 1";
  h.Open();
  EXPECT_TRUE(h.frontEnd().InBootloader());
  // AN3155's sync byte. It has to come before the first command each time the bootloader has
  // started, so the other tests send it right after Open.
  EXPECT_EQ(h.Exchange({0x7F}), std::vector<Bytes>{kAck});
}

TEST(SimUartBridge, EraseWriteReadGoInTheToolsFrames) {
  BridgeHost h;
  // Flash that is not blank gives the erase something to remove before the write below.
  std::fill_n(h.frontEnd().FlashForTest().begin(), 64, 0x00);  // old firmware
  h.Open();
  ASSERT_EQ(h.Exchange({0x7F}), std::vector<Bytes>{kAck});
  // An AN3155 command travels with its complement: 0x43 ^ 0xFF = 0xBC. The same holds for
  // 0x31/0xCE, 0x11/0xEE and 0x21/0xDE.
  EXPECT_EQ(h.Exchange({0x43, 0xBC}), std::vector<Bytes>{kAck});
  // AN3155 itself writes the global erase as 0xFF, 0x00. The tool's order is the reverse, and the
  // erase count below shows that it is still taken as one.
  EXPECT_EQ(h.Exchange({0x00, 0xFF}), std::vector<Bytes>{kAck}) << "the tool's erase parameter";
  EXPECT_EQ(h.frontEnd().Stats().globalErases, 1u);

  Bytes data(16);
  std::iota(data.begin(), data.end(), std::uint8_t{0xA0});
  EXPECT_EQ(h.Write(0x08000000, data), std::vector<Bytes>(4, kAck));
  EXPECT_TRUE(std::equal(data.begin(), data.end(), h.frontEnd().Flash().begin()));

  // Read 16 bytes: count 0x10, 0xEF in a Record message asking for 17 reply bytes.
  EXPECT_EQ(h.Exchange({0x11, 0xEE}), std::vector<Bytes>{kAck});
  EXPECT_EQ(h.Exchange(BridgeHost::Address(0x08000000)), std::vector<Bytes>{kAck});
  Bytes expected = kAck;
  expected.insert(expected.end(), data.begin(), data.end());
  // The count is the number of bytes itself, 16, and the 17 adds the ACK. Both come back in a
  // single message, unlike the separate ACKs of the steps before.
  EXPECT_EQ(h.Exchange({0x10, 0xEF}, 100, K::Record, 17), std::vector<Bytes>{expected});

  EXPECT_EQ(h.Exchange({0x21, 0xDE}), std::vector<Bytes>{kAck});
  EXPECT_EQ(h.Exchange({0x08, 0x00, 0x00, 0x00, 0x08}), std::vector<Bytes>{kAck});
  EXPECT_EQ(h.frontEnd().StartedAt(), 0x08000000u);
  EXPECT_FALSE(h.frontEnd().InBootloader());
  EXPECT_TRUE(h.Exchange({0x7F}).empty()) << "the front end runs its firmware now";
}

TEST(SimUartBridge, WritesOfWholeWordsOnlyAndReadsUpToOneReply) {
  BridgeHost h;
  h.Open();
  h.Exchange({0x7F});
  // As the silicon: a length or an address that is not a multiple of 4 is refused, and nothing is
  // written. A 255-byte write (n + 1 = 256 travels as 0x00 with the check byte 0xFF) is one.
  const Bytes nack = {0x1F};
  const std::vector<Bytes> refused = {kAck, kAck, kAck, nack};
  // The first three steps are acknowledged even for a bad length or address; the refusal comes
  // only with the data frame.
  EXPECT_EQ(h.Write(0x08000100, Bytes(255, 0x11)), refused);
  EXPECT_EQ(h.Write(0x08000102, Bytes(4, 0x11)), refused);
  EXPECT_EQ(h.frontEnd().Flash()[0x100], 0xFF);
  EXPECT_EQ(h.frontEnd().Flash()[0x102], 0xFF);
  Bytes data(128);
  std::iota(data.begin(), data.end(), std::uint8_t{1});
  // The same address as the refused 255-byte write, so this also shows that a refusal does not
  // block a later write there.
  EXPECT_EQ(h.Write(0x08000100, data), std::vector<Bytes>(4, kAck));
  EXPECT_TRUE(std::equal(data.begin(), data.end(), h.frontEnd().Flash().begin() + 0x100));

  h.Exchange({0x11, 0xEE});
  h.Exchange(BridgeHost::Address(0x08000100));
  const auto r = h.Exchange({59, std::uint8_t(~59)}, 100, K::Record, 60);
  ASSERT_EQ(r.size(), 1u);
  ASSERT_EQ(r[0].size(), 60u) << "ACK and 59 bytes: one full message";
  EXPECT_TRUE(std::equal(data.begin(), data.begin() + 59, r[0].begin() + 1));

  h.Exchange({0x11, 0xEE});
  h.Exchange(BridgeHost::Address(0x08000100));
  // 100 bytes are asked for, yet one message of 60 is all that comes within the wait: the excess
  // is cut, not sent in a second message.
  const auto big = h.Exchange({99, std::uint8_t(~99)}, 100, K::Record, 100);
  ASSERT_EQ(big.size(), 1u);
  EXPECT_EQ(big[0].size(), 60u) << "a message carries no more than 60 bytes";
}

TEST(SimUartBridge, RepliesWaitForTheWireAndTheFlash) {
  BridgeHost h;
  h.Open();
  h.Exchange({0x7F});
  h.Exchange({0x43, 0xBC});
  // Frame instead of Exchange, so that the wait can be split: nothing after 39 ms, the ACK by 44
  // ms.
  h.Frame({0x00, 0xFF});
  EXPECT_TRUE(BridgeHost::Replies(h.Run(39)).empty()) << "a mass erase takes 40 ms";
  EXPECT_EQ(BridgeHost::Replies(h.Run(5)), std::vector<Bytes>{kAck});

  h.Exchange({0x31, 0xCE});
  h.Exchange(BridgeHost::Address(0x08000000));
  h.Exchange({0x81, 0x01});
  // A copy taken after the count pair, so the differences below cover the data frame alone.
  const auto before = h.bridge().Stats();
  h.Frame(BridgeHost::WithXor(Bytes(128, 0x5A)));
  // 130 bytes out (N, 128 data, checksum) and the ACK back: 131 x 11 bits at 115200 baud, plus 64
  // half-words of programming.
  const std::uint64_t wireMs = sim_uart::WireNs(131) / 1'000'000;                // 12.5 ms
  const std::uint64_t flashMs = 64 * sim_stm32::kHalfWordProgramNs / 1'000'000;  // 3.3 ms
  // Both times are rounded down: 12 + 3 = 15 ms is still short of the real 15.8 ms or so, and the
  // 3 ms more in the next step reach past it.
  EXPECT_TRUE(BridgeHost::Replies(h.Run(wireMs + flashMs)).empty());
  EXPECT_EQ(BridgeHost::Replies(h.Run(3)), std::vector<Bytes>{kAck});
  EXPECT_EQ(h.bridge().Stats().txBytes - before.txBytes, 130u);
  EXPECT_EQ(h.bridge().Stats().rxBytes - before.rxBytes, 1u);
}

// Each block has its own host, so no fault carries over, and sets its knob before Open so that it
// already holds for the sync.
TEST(SimUartBridge, FaultKnobs) {
  {
    BridgeHost h;
    h.bridge().Faults().silent = true;
    h.Open();
    EXPECT_TRUE(h.Exchange({0x7F}, 1000).empty()) << "a bridge that never answers";
    EXPECT_TRUE(h.frontEnd().Stats().bytesReceived > 0) << "yet the front end heard the sync";
  }
  {
    BridgeHost h;
    h.bridge().Faults().replyDelayMs = 300;
    h.Open();
    h.Frame({0x7F});
    EXPECT_TRUE(BridgeHost::Replies(h.Run(299)).empty());
    EXPECT_EQ(BridgeHost::Replies(h.Run(2)), std::vector<Bytes>{kAck}) << "a late bridge";
  }
  {
    BridgeHost h;
    h.frontEnd().Faults().silent = true;
    h.Open();
    EXPECT_TRUE(h.Exchange({0x7F}, 1000).empty()) << "a silent front end gets no reply at all";
  }
  {
    BridgeHost h;
    h.frontEnd().Faults().nackCommand = 0x31;
    h.Open();
    h.Exchange({0x7F});
    EXPECT_EQ(h.Exchange({0x31, 0xCE}), std::vector<Bytes>{kNack});
    EXPECT_EQ(h.Exchange({0x11, 0xEE}), std::vector<Bytes>{kAck}) << "other commands still work";
  }
  {
    BridgeHost h;
    // The fault hits in the middle of the 16 bytes. What was programmed before it stays and is not
    // rolled back: byte 7 is written, byte 8 is still erased.
    h.frontEnd().Faults().programErrorAt = 0x08000008;
    h.Open();
    h.Exchange({0x7F});
    const auto r = h.Write(0x08000000, Bytes(16, 0x11));
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[3], kNack) << "the data frame of a failed programming";
    EXPECT_EQ(h.frontEnd().Flash()[7], 0x11);
    EXPECT_EQ(h.frontEnd().Flash()[8], 0xFF);
    EXPECT_EQ(h.Exchange({0x11, 0xEE}), std::vector<Bytes>{kAck}) << "back at the command";
  }
}

TEST(SimUartBridge, ABrokenWriteLeavesTheFrontEndReadyForTheNextCommand) {
  // Empty 'data' means that the count pair itself is to be refused; otherwise the pair must pass
  // and the data frame fail.
  struct Case {
    const char* what;
    Bytes count, data;
  };
  // For 0x11 the matching check is 0x01, not 0x02. The second case announces 17 bytes and sends 9.
  // In the third, 1 ^ 2 ^ 3 ^ 4 is 0x04, not 0x55.
  const Case cases[] = {
      {"count pair that does not match", {0x11, 0x02}, {}},
      {"data frame of the wrong length", {0x11, 0x01}, BridgeHost::WithXor(Bytes(8, 0x22))},
      {"data frame with a bad XOR", {0x05, 0x01}, {1, 2, 3, 4, 0x55}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BridgeHost h;
    h.Open();
    h.Exchange({0x7F});
    h.Exchange({0x31, 0xCE});
    h.Exchange(BridgeHost::Address(0x08000000));
    auto r = h.Exchange(c.count);
    if (!c.data.empty()) {
      EXPECT_EQ(r, std::vector<Bytes>{kAck});
      r = h.Exchange(c.data);
    }
    EXPECT_EQ(r, std::vector<Bytes>{kNack});
    EXPECT_EQ(h.frontEnd().Stats().writes, 0u);
    // A command is accepted at once, without a new sync: the front end is not left waiting for the
    // rest of the write.
    EXPECT_EQ(h.Exchange({0x11, 0xEE}), std::vector<Bytes>{kAck});
  }
}

TEST(SimUartBridge, PowerCycleClosesTheBridgeAndKeepsTheFrontEndsFlash) {
  BridgeHost h;
  h.Open();
  h.Exchange({0x7F});
  h.Write(0x08000000, Bytes(4, 0x42));
  // The unplugging is scheduled on the simulated clock and takes effect inside the Run below,
  // after the write has finished.
  h.device->Faults().unplugAtMs = h.clock.NowMs() + 1;
  h.Run(5);
  EXPECT_FALSE(h.device->Attached());
  h.device->PowerCycle();
  EXPECT_FALSE(h.frontEnd().InBootloader());
  EXPECT_TRUE(h.Exchange({0x7F}).empty()) << "closed again";
  EXPECT_EQ(h.frontEnd().Flash()[3], 0x42);
  h.Open();
  // The front end left its bootloader with the power cycle, so the sync is needed again too.
  EXPECT_EQ(h.Exchange({0x7F}), std::vector<Bytes>{kAck}) << "and it can be opened again";
}

TEST(SimUartBridge, FamiliesWithoutAFrontEndHaveNoBridge) {
  // Each SimHost is a temporary that dies with its check, so the pointer may only be compared, not
  // kept.
  for (SimFamily f : {SimFamily::PalvaMotion, SimFamily::BiocideSensor})
    EXPECT_EQ(SimHost(f).device->Bridge(), nullptr);
  for (SimFamily f : {SimFamily::VOQ, SimFamily::VOQLight})
    EXPECT_NE(SimHost(f).device->Bridge(), nullptr);
}

}  // namespace
}  // namespace quorvel::testing
