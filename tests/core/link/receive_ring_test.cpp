/*
 * Checks ReceiveRing, which takes packets as bytes and hands out whole messages as pointers to
 * contiguous words. Store appends a packet at the write index or refuses it, and Frame moves the
 * read index over the complete messages. The fixture wraps both calls, copies out what was
 * delivered, notes where each message lay in storage, and can bring the two indexes to a chosen
 * position to set up the wrap cases. A replaced global operator new counts allocations, so that
 * one test can show that neither call allocates.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>
#include <vector>

#include "link/ReceiveRing.h"
#include "protocol/DeviceMessage.h"

// Counts heap allocations so a test can show that receiving allocates nothing. This replaces the
// global operator new of the whole test executable; it only counts and forwards to malloc.
namespace {
std::atomic<long> g_allocations{0};
}  // namespace

// Out of line, so the compiler does not pair the malloc and free across inlined call sites.
[[gnu::noinline]] void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would look like a failure here, so an empty request asks for
  // one byte.
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept {
  std::free(p);
}
// The sized form is replaced as well, so that every block from the malloc above goes back through
// free whichever form is called.
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace quorvel {
namespace {

using Words = std::vector<std::uint16_t>;

Words Message(int length, MessageId id, std::uint16_t seed = 0) {
  Words w(length);
  w[0] = HeaderWord0(length, id);
  if (length > 1) w[1] = HeaderWord1(MessageKind::Record, seed);
  // A message has at most 32 words, so a step of 64 per seed keeps payloads of neighbouring seeds
  // apart: seed 3 starts at 194, seed 4 at 258.
  for (int i = 2; i < length; ++i) w[i] = static_cast<std::uint16_t>(seed * 64 + i);
  return w;
}

std::vector<std::uint8_t> Bytes(const Words& words) {
  std::vector<std::uint8_t> b(2 * words.size());
  WordsToBytes(words, b.data());
  return b;
}

Words Concat(std::initializer_list<Words> parts) {
  Words all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

class ReceiveRingTest : public ::testing::Test {
 protected:
  bool StoreWords(const Words& words) {
    auto b = Bytes(words);
    return ring_.Store(b.data(), b.size());
  }
  // Frames and returns the messages delivered by this call, copied out.
  std::vector<Words> Frame() {
    std::vector<Words> got;
    ring_.Frame([&](const std::uint16_t* w) {
      // The offset shows where in storage the message was handed out, which the wrap tests
      // compare.
      offsets_.push_back(w - ring_.storage());
      // The pointer leads into the ring, where later packets overwrite the words, so they are
      // copied now. The low byte of the first word is the length.
      got.emplace_back(w, w + (w[0] & 0xFF));
    });
    return got;
  }
  // Receives filler messages until the read and write indexes stand at 'position'.
  void MoveTo(unsigned position) {
    // Each filler is framed before the next is stored, so the ring never fills. Position 318 from
    // 0 takes nine messages of 32 words and one of 30.
    while (ring_.readIndex() != position) {
      // Adding the ring size first keeps the unsigned difference from going below zero when the
      // target lies behind the read index.
      const unsigned gap =
          (position + ReceiveRing::kRingWords - ring_.readIndex()) % ReceiveRing::kRingWords;
      int length = gap > 32 ? 32 : int(gap);
      // For target 33 the first filler ends at 32; three more words lead to 35, and the remaining
      // gap of 318 is then filled as usual.
      if (length == 1) length = 3;  // would leave a 1-word gap: overshoot and come round again
      ASSERT_TRUE(StoreWords(Message(length, 0x2C)));
      ASSERT_EQ(Frame().size(), 1u);
    }
    ASSERT_EQ(ring_.writeIndex(), position);
    offsets_.clear();
  }

  ReceiveRing ring_;
  std::vector<std::ptrdiff_t> offsets_;
};

TEST_F(ReceiveRingTest, MessageSplitOverPacketsIsDeliveredByTheStepThatCompletesIt) {
  const Words a = Message(4, 0x2C, 1), b = Message(3, 0x2D, 2), c = Message(6, 0x36, 3);
  const Words first = Concat({a, b, Words(c.begin(), c.begin() + 2)});
  ASSERT_TRUE(StoreWords(first));
  EXPECT_EQ(Frame(), (std::vector<Words>{a, b}));
  EXPECT_EQ(ring_.readIndex(), 7);
  EXPECT_TRUE(Frame().empty()) << "an incomplete message waits";
  EXPECT_FALSE(ring_.Halted());
  ASSERT_TRUE(StoreWords(Words(c.begin() + 2, c.end())));
  EXPECT_EQ(Frame(), (std::vector<Words>{c}));
  EXPECT_EQ(ring_.readIndex(), ring_.writeIndex());
}

TEST_F(ReceiveRingTest, MessageWrappingTheRingEndIsCompletedInTheOverflowWords) {
  MoveTo(318);
  const Words m = Message(5, 0x39, 7);
  ASSERT_TRUE(StoreWords(m));
  // Two words fit at 318 and 319, the other three go to 0 to 2. Copying those three behind the
  // ring's end makes the message contiguous from 318.
  EXPECT_EQ(ring_.writeIndex(), 3);
  EXPECT_EQ(Frame(), (std::vector<Words>{m}));
  EXPECT_EQ(offsets_, (std::vector<std::ptrdiff_t>{318}));
  EXPECT_EQ(ring_.readIndex(), 3);
  const std::uint16_t* s = ring_.storage();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(s[320 + i], s[i]) << "overflow word " << i;
}

TEST_F(ReceiveRingTest, MessageEndingAtTheLastRingWordNeedsNoOverflowCopy) {
  MoveTo(316);
  const Words m = Message(4, 0x45, 1), next = Message(2, 0x46, 2);
  ASSERT_TRUE(StoreWords(Concat({m, next})));
  EXPECT_EQ(Frame(), (std::vector<Words>{m, next}));
  // 316 + 4 is exactly 320, so the next message must start at 0 and not in the overflow words.
  EXPECT_EQ(offsets_, (std::vector<std::ptrdiff_t>{316, 0}));
  EXPECT_EQ(ring_.readIndex(), 2);
  for (int i = 320; i < 352; ++i) EXPECT_EQ(ring_.storage()[i], 0) << "overflow word " << i;
}

TEST_F(ReceiveRingTest, LongestWrapFillsTheOverflowWords) {
  MoveTo(319);
  const Words m = Message(32, 0x66, 9);
  ASSERT_TRUE(StoreWords(m));
  // One word lies at 319 and 31 at the ring's start, the longest tail a message of 32 words can
  // leave.
  EXPECT_EQ(Frame(), (std::vector<Words>{m}));
  EXPECT_EQ(offsets_, (std::vector<std::ptrdiff_t>{319}));
  EXPECT_EQ(ring_.readIndex(), 31);
}

TEST_F(ReceiveRingTest, PacketLeavingNoFreeWordIsDroppedWhole) {
  // 10 unread words: the head of a message that is still to come.
  const Words whole = Message(32, 0x2C, 5);
  const Words head(whole.begin(), whole.begin() + 10);
  ASSERT_TRUE(StoreWords(head));
  ASSERT_TRUE(Frame().empty());
  EXPECT_EQ(ring_.FreeWords(), 310u);

  // 310 words would fill the ring and bring the write index round to the read index, and equal
  // indexes mean an empty ring.
  EXPECT_FALSE(StoreWords(Words(310, 0xABCD)));
  EXPECT_EQ(ring_.writeIndex(), 10);
  EXPECT_EQ(ring_.readIndex(), 0);
  EXPECT_TRUE(std::equal(head.begin(), head.end(), ring_.storage()));
  EXPECT_EQ(ring_.storage()[10], 0) << "nothing of the dropped packet is kept";

  EXPECT_TRUE(StoreWords(Words(309, 0xABCD))) << "a packet leaving one free word is stored";
  EXPECT_EQ(ring_.FreeWords(), 1u);
  EXPECT_EQ(ring_.writeIndex(), 319);
}

TEST_F(ReceiveRingTest, OddLastByteIsDropped) {
  const std::uint8_t bytes[] = {0x04, 0x2C, 0x01, 0x10, 0x22, 0x11, 0x99};
  ASSERT_TRUE(ring_.Store(bytes, sizeof bytes));
  EXPECT_EQ(ring_.writeIndex(), 3);
  EXPECT_EQ(ring_.storage()[2], 0x1122);
  EXPECT_EQ(ring_.storage()[3], 0);
  const std::uint8_t one[] = {0x77};
  ring_.Store(one, 1);
  // A lone byte makes no word and is not kept for the next packet, so 0x33 below becomes a low
  // byte and the last word reads 0x4433.
  EXPECT_EQ(ring_.writeIndex(), 3);
  const std::uint8_t rest[] = {0x33, 0x44};
  ASSERT_TRUE(ring_.Store(rest, 2));
  EXPECT_EQ(Frame(), (std::vector<Words>{{0x2C04, 0x1001, 0x1122, 0x4433}}));
}

TEST_F(ReceiveRingTest, ShortestAndLongestLengthsAreMessages) {
  for (int length : {2, 32}) {
    const Words m = Message(length, 0x2F, 3);
    ASSERT_TRUE(StoreWords(m));
    EXPECT_EQ(Frame(), (std::vector<Words>{m})) << "length " << length;
  }
}

class BadLengthTest : public ReceiveRingTest, public ::testing::WithParamInterface<int> {};

TEST_P(BadLengthTest, HaltsDeliveryUntilReset) {
  const Words before = Message(3, 0x2C, 1), after = Message(4, 0x2D, 2);
  Words bad = Message(4, 0x30, 3);
  // Only the length byte changes, the id stays: 0x3004 with 33 becomes 0x3021.
  bad[0] = static_cast<std::uint16_t>((bad[0] & 0xFF00) | GetParam());
  ASSERT_TRUE(StoreWords(Concat({before, bad, after})));
  EXPECT_EQ(Frame(), (std::vector<Words>{before}));
  EXPECT_EQ(ring_.readIndex(), 3) << "framing stays on the bad word";
  EXPECT_TRUE(ring_.Halted());

  // Later packets are stored until the ring is full, then dropped; nothing is delivered.
  int stored = 0;
  for (int i = 0; i < 20; ++i) {
    if (StoreWords(Concat({after, after, after, after, after, after, after, after}))) ++stored;
    EXPECT_TRUE(Frame().empty());
  }
  // The bad message and the one after it hold 8 words, leaving 312 free. Nine packets of 32 words
  // leave 24, too few for a tenth.
  EXPECT_EQ(stored, 9);
  EXPECT_EQ(ring_.readIndex(), 3);
  EXPECT_EQ(ring_.FreeWords(), 320u - 8u - 9u * 32u);

  ring_.Reset();
  EXPECT_FALSE(ring_.Halted());
  ASSERT_TRUE(StoreWords(after));
  // Only the new message comes out, so the reset also discarded the words stored before it.
  EXPECT_EQ(Frame(), (std::vector<Words>{after}));
}

// The values lie just outside the valid range of 2 to 32 on both sides, and far above it.
INSTANTIATE_TEST_SUITE_P(LengthByte, BadLengthTest, ::testing::Values(0, 1, 33, 40, 0xFF));

// Random messages in random even-sized packets of up to 64 bytes come out whole and in order,
// across many turns of the ring.
TEST_F(ReceiveRingTest, RandomStreamIsDeliveredExactly) {
  // The fixed seed makes every run send the same stream.
  std::mt19937 rng(12345);
  std::vector<Words> sent;
  Words stream;
  for (int i = 0; i < 3000; ++i) {
    sent.push_back(Message(2 + int(rng() % 31), MessageId(rng()), std::uint16_t(i)));
    stream.insert(stream.end(), sent.back().begin(), sent.back().end());
  }
  const auto bytes = Bytes(stream);
  std::vector<Words> got;
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t n = std::min<std::size_t>(2 * (1 + rng() % 32), bytes.size() - at);
    ASSERT_TRUE(ring_.Store(bytes.data() + at, n));
    at += n;
    // Framing after each packet leaves at most 31 words of an unfinished message, so the next
    // packet of up to 32 words always fits.
    for (auto& m : Frame()) got.push_back(std::move(m));
  }
  EXPECT_EQ(got, sent);
}

TEST_F(ReceiveRingTest, StoreAndFrameAllocateNothing) {
  // The 56 words make packets of 64 and 48 bytes, so the second message is split. 200 turns are
  // 11200 words, 35 times round the ring, which brings in the wrap copy too.
  const Words stream = Concat({Message(5, 1), Message(32, 2), Message(2, 3), Message(17, 4)});
  const auto bytes = Bytes(stream);
  unsigned long sum = 0;
  const long counted = g_allocations.load();
  // Without this probe, a count of zero could also mean that another operator new was in use.
  void* volatile probe = ::operator new(sizeof(int));  // a call, so it cannot be elided
  ::operator delete(probe);
  ASSERT_EQ(g_allocations.load(), counted + 1) << "the counting operator new is in use";
  const long before = g_allocations.load();
  for (int turn = 0; turn < 200; ++turn) {
    for (std::size_t at = 0; at < bytes.size(); at += 64) {
      ring_.Store(bytes.data() + at, std::min<std::size_t>(64, bytes.size() - at));
      // The ring is called directly because the fixture's Frame allocates vectors of its own.
      ring_.Frame([&](const std::uint16_t* w) { sum += w[0]; });
    }
  }
  // The count is taken before the expectations, whose own allocations must not be included.
  const long allocations = g_allocations.load() - before;
  EXPECT_EQ(allocations, 0);
  EXPECT_GT(sum, 0u);
}

}  // namespace
}  // namespace quorvel
