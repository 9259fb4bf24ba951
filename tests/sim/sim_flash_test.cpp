// The flash log: size report, upload in blocks of whole records, stop, erase with progress.
#include <gtest/gtest.h>

#include <map>

#include "sim/SimHost.h"

namespace quorvel::testing {
namespace {

using K = MessageKind;
constexpr MessageId kUpload = 0x06;

std::uint32_t FlashSize(SimHost& h) {
  h.Send(kUpload, K::Query);
  auto m = SimHost::Last(h.Run(3), kUpload, K::Value);
  EXPECT_TRUE(m);
  return m ? m->view().payload32() : 0xFFFFFFFFu;
}

// What an upload delivered, walked the way the upload dialog walks it.
struct Upload {
  std::vector<std::uint16_t> words;
  std::map<MessageId, int> records;                      // record id -> count
  std::vector<std::vector<std::uint16_t>> descriptions;  // before the first block
  int blocks = 0;
  bool ended = false;
  bool blocksWhole = true;  // every block held whole records of 2..64 words
  bool framed = true;       // the blocks' words one after another are whole records
};

Upload Walk(const std::vector<DeviceMessage>& out) {
  Upload u;
  for (const DeviceMessage& m : SimHost::Select(out, kUpload, K::Record)) {
    EXPECT_EQ(u.blocks, 0) << "descriptions come first";
    u.descriptions.emplace_back(m.payload().begin(), m.payload().end());
  }
  for (const DeviceMessage& m : SimHost::Select(out, kUpload, K::Transfer)) {
    EXPECT_FALSE(u.ended) << "nothing after the end marker";
    if (m.value() == 0) {
      u.ended = true;
      EXPECT_EQ(m.length(), 2);
      continue;
    }
    ++u.blocks;
    EXPECT_LE(m.value(), 30u);
    EXPECT_EQ(m.length(), int(m.value()) + 2);
    const auto p = m.payload();
    std::size_t pos = 0;
    while (pos < p.size()) {
      const int length = p[pos] & 0xFF;
      if (length < 2 || length > 64 || pos + std::size_t(length) > p.size()) {
        u.blocksWhole = false;
        break;
      }
      pos += std::size_t(length);
    }
    u.words.insert(u.words.end(), p.begin(), p.end());
  }
  // The records of the log, over block boundaries.
  for (std::size_t pos = 0; pos < u.words.size();) {
    const int length = u.words[pos] & 0xFF;
    if (length < 2 || length > 64 || pos + std::size_t(length) > u.words.size()) {
      u.framed = false;
      break;
    }
    ++u.records[static_cast<MessageId>(u.words[pos] >> 8)];
    pos += std::size_t(length);
  }
  return u;
}

// Streamed, blocks are cut through records (a 40-word event record spans two); with the
// whole-record knob a block holds whole records only. Either way the blocks add up to the log.
TEST(SimFlash, UploadDeliversTheWholeLogInBlocks) {
  for (const bool wholeRecords : {true, false}) {
    SCOPED_TRACE(wholeRecords ? "whole records" : "streamed");
    const int eventWords = wholeRecords ? 0 : 40;
    const SimOptions options{
        .flashSequences = 2, .flashSamplesPerChannel = 20, .flashEventRecordWords = eventWords};
    for (SimFamily family : {SimFamily::PalvaMotion, SimFamily::BiocideSensor, SimFamily::VOQ,
                             SimFamily::VOQLight, SimFamily::VOQAtmos}) {
      SCOPED_TRACE(SimFamilyKey(family));
      SimHost h(family, options);
      h.device->Faults().uploadWholeRecords = wholeRecords;
      constexpr int kLogged = 3;  // channels per family in the log
      const std::uint32_t bytes = FlashSize(h);
      EXPECT_EQ(bytes, 2u * (2 * (4 + eventWords + kLogged * 20 * 2)));

      h.Send(kUpload, K::Switch, 0);
      const Upload u = Walk(h.Run(200));
      EXPECT_TRUE(u.ended);
      EXPECT_EQ(u.blocksWhole, wholeRecords);
      EXPECT_TRUE(u.framed);
      EXPECT_EQ(2 * u.words.size(), bytes) << "the blocks add up to the size reported";
      ASSERT_EQ(u.descriptions.size(), std::size_t{kLogged});
      for (const auto& d : u.descriptions) {
        ASSERT_EQ(d.size(), 4u);
        EXPECT_EQ(d[0] & 0xFF, 0) << "a channel id";
        EXPECT_EQ(d[2], 256) << "1 Hz in 1/256 Hz";
        EXPECT_EQ(u.records.count(static_cast<MessageId>(d[0] >> 8)), 1u)
            << "the log holds its samples";
      }
      EXPECT_EQ(u.records.count(0x35), 0u) << "channels are described, not stored";
      EXPECT_EQ(u.records.at(kUpload), 2) << "sequence records";
      int samples = 0;
      for (const auto& [id, n] : u.records)
        if (id != kUpload && id != 0x0E) samples += n;
      EXPECT_EQ(samples, 2 * 20 * kLogged);
      EXPECT_EQ(u.records.count(0x0E), wholeRecords ? 0u : 1u);
      ASSERT_GE(u.words.size(), 4u);
      EXPECT_EQ(u.words[0], 0x0604) << "the log starts with a sequence";
    }
  }
}

// The upload knobs a test sets: a broken length byte, a lost end, an unplug during erase.
TEST(SimFlash, UploadFaultKnobs) {
  {
    SimHost h(SimFamily::VOQ);
    h.device->Faults().uploadBrokenRecord = 1;  // the first sample, after the sequence record
    h.device->Faults().uploadLosesEndBlock = true;
    h.Send(kUpload, K::Switch, 0);
    const Upload u = Walk(h.Run(1000));
    ASSERT_GE(u.words.size(), 6u);
    EXPECT_EQ(u.words[4] & 0xFF, 0x41);
    EXPECT_EQ(2 * u.words.size(), FlashSize(h));
    EXPECT_FALSE(u.ended);
    EXPECT_FALSE(h.device->Uploading());
  }
  {
    SimHost h(SimFamily::VOQ, SimOptions{.flashSequences = 3, .flashSamplesPerChannel = 2000});
    h.device->Faults().unplugDuringErase = true;
    h.Send(kUpload, K::Action, 0);
    const auto progress = SimHost::Select(h.Run(100), kUpload, K::Action);
    EXPECT_EQ(progress.size(), 1u);
    EXPECT_FALSE(h.device->Attached());
  }
}

TEST(SimFlash, StopEndsTheUploadWithoutAnEndMarker) {
  SimHost h(SimFamily::VOQ);
  h.Send(kUpload, K::Switch, 0);
  const Upload before = Walk(h.Run(5));
  EXPECT_GT(before.blocks, 0);
  h.Send(kUpload, K::Switch, 1);
  const Upload after = Walk(h.Run(500));
  EXPECT_EQ(after.blocks, 0);
  EXPECT_FALSE(after.ended);

  h.Send(kUpload, K::Switch, 0);  // a new upload starts from the beginning
  const Upload again = Walk(h.Run(1000));
  EXPECT_TRUE(again.ended);
  EXPECT_EQ(2 * again.words.size(), FlashSize(h));
}

TEST(SimFlash, EraseReportsProgressSectorBySectorAndEmptiesTheLog) {
  const SimOptions big{.flashSequences = 3, .flashSamplesPerChannel = 2000};
  SimHost h(SimFamily::PalvaMotion, big);
  const std::uint32_t bytes = FlashSize(h);
  ASSERT_GT(bytes, 10 * sim_timing::kEraseSectorBytes);
  h.device->PowerCycle();
  EXPECT_EQ(FlashSize(h), bytes) << "the log survives a power cycle";

  h.Send(kUpload, K::Action, 0);
  auto progress = SimHost::Select(h.Run(1000), kUpload, K::Action);
  std::uint64_t erased = 0;
  for (const DeviceMessage& m : progress) {
    EXPECT_EQ(m.length(), 4);
    EXPECT_LE(m.view().payload32(), sim_timing::kEraseSectorBytes);
    erased += m.view().payload32();
  }
  EXPECT_EQ(erased, bytes);
  EXPECT_EQ(progress.size(),
            (bytes + sim_timing::kEraseSectorBytes - 1) / sim_timing::kEraseSectorBytes);
  EXPECT_EQ(FlashSize(h), 0u);

  h.Send(kUpload, K::Switch, 0);
  const Upload empty = Walk(h.Run(10));
  EXPECT_TRUE(empty.ended);
  EXPECT_EQ(empty.blocks, 0);

  // Erasing an empty log still reports once, so the host sees it complete.
  h.Send(kUpload, K::Action, 0);
  auto once = SimHost::Select(h.Run(20), kUpload, K::Action);
  ASSERT_EQ(once.size(), 1u);
  EXPECT_EQ(once[0].view().payload32(), 0u);
}

}  // namespace
}  // namespace quorvel::testing
