/*
 * Exercises the sample store of a channel, the reader that hands its samples out in runs, and the
 * document that routes incoming samples to channels. Samples go into blocks of 1024, and a reader
 * keeps its own cursor, so it can go on where it stopped once more samples arrive. A channel must
 * have its store started before it accepts samples; the document does this when it creates a
 * channel from a description. Stored values follow from the sample index, so a lost, repeated or
 * misplaced sample shows up as a wrong value. The last two tests run a writing thread against a
 * reading one.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "chart/ChannelCatalogue.h"
#include "chart/MeasureChannel.h"
#include "doc/DeviceInfo.h"
#include "doc/Measure.h"

namespace quorvel {
namespace {

constexpr std::uint16_t kWaterLevel = 0x2200;
constexpr std::uint16_t kMotorCurrent = 0x2900;
constexpr std::uint16_t kMillivolt = 1;

// The raw value stored as sample i by these tests.
std::uint32_t SampleValue(std::int64_t i) {
  // The mask wraps the index to the 12 bits a channel stores, so sample 4096 is expected as 0
  // again.
  return static_cast<std::uint32_t>(i) & kRawSampleMask;
}

// Wrapping the array in a struct lets a function return it by value; callers keep it in a local
// while its words are read.
struct Description {
  std::uint16_t words[4];
};

Description Describing(std::uint16_t id, std::uint16_t rate = 100, std::uint16_t fullScale = 3300,
                       std::uint16_t unitType = kMillivolt) {
  // The word order differs from the parameter order: full scale comes before rate in the words.
  return {{id, fullScale, rate, unitType}};
}

// Reads every run the reader gives now; the values in order.
std::vector<std::uint32_t> ReadAll(CChannelReader& reader, std::vector<int>* runLengths = nullptr) {
  std::vector<std::uint32_t> values;
  const SampleSlot* run = nullptr;
  // A run of 0 ends the loop but not the reader: a later call with the same reader returns only
  // what has arrived since.
  while (int n = reader.ReadRun(run)) {
    values.insert(values.end(), run, run + n);
    if (runLengths != nullptr) runLengths->push_back(n);
  }
  return values;
}

// Gives each test a described channel with an empty, started store.
class ChannelStore : public ::testing::Test {
 protected:
  void SetUp() override {
    const Description d = Describing(kWaterLevel);
    channel.Describe(d.words, nullptr);
    channel.StartStore();
  }
  // The failure count is static and so shared by all channels; left set, it would make an
  // allocation in a later test fail.
  void TearDown() override { CMeasureChannel::FailBlockAllocationsForTest(0); }

  void Fill(std::int64_t count) {
    // Starting at the current count keeps value and index in step over several calls. The end is
    // fixed before the first append, so the loop also finishes when the channel stores nothing.
    for (std::int64_t i = channel.SampleCount(), end = i + count; i < end; ++i) {
      channel.Append(static_cast<std::uint16_t>(SampleValue(i)));
    }
  }

  CMeasureChannel channel;
};

TEST_F(ChannelStore, StartsUndescribedAndEmpty) {
  CMeasureChannel fresh;
  EXPECT_EQ(fresh.id, 0x00FF);
  EXPECT_TRUE(fresh.name.empty());
  EXPECT_TRUE(fresh.unit.empty());
  EXPECT_EQ(fresh.unitType, 0);
  EXPECT_EQ(fresh.rate, 1e-37f);
  EXPECT_EQ(fresh.fullScale, 1e-37f);
  EXPECT_TRUE(fresh.bands.empty());
  fresh.Append(7);  // no store yet: nothing to write into
  EXPECT_EQ(fresh.SampleCount(), 0);

  fresh.StartStore();
  // Block number and last index give the count as block * 1024 + index + 1, so 0 and -1 mean
  // empty.
  EXPECT_EQ(fresh.LastIndex(), -1);
  EXPECT_EQ(fresh.TailBlockNumber(), 0);
  EXPECT_EQ(fresh.SampleCount(), 0);
  EXPECT_FALSE(fresh.OutOfMemory());
}

TEST_F(ChannelStore, DescribeTakesCatalogueTextsAndTableBandsAndKeepsSamples) {
  const Description motor = Describing(kMotorCurrent, 1000, 8000, 3);
  channel.Describe(motor.words, ChannelBandTableFor(device_type::kPalvaMotion));
  EXPECT_EQ(channel.id, kMotorCurrent);
  EXPECT_EQ(channel.name, "Mot I");
  EXPECT_EQ(channel.unit, "mA");
  EXPECT_EQ(channel.unitType, 3);
  EXPECT_EQ(channel.rate, 1000.0f);
  EXPECT_EQ(channel.fullScale, 8000.0f);
  EXPECT_EQ(channel.bands,
            (std::vector<ChannelBand>{{3, 0, 100}, {4, 500, 1000}, {0, 4000, 8000}}));

  // 1500 samples span two blocks, so the count checked below shows that describing again leaves
  // the whole store alone.
  Fill(1500);
  channel.Describe(motor.words, ChannelBandTableFor(device_type::kVOQ));
  EXPECT_EQ(channel.bands, (std::vector<ChannelBand>{{3, 0, 100}, {4, 200, 500}, {0, 5000, 8000}}));
  channel.Describe(motor.words, nullptr);
  EXPECT_TRUE(channel.bands.empty());
  EXPECT_EQ(channel.SampleCount(), 1500);

  // Neither the id nor unit code 42 is in the catalogue; the call still succeeds and replaces the
  // earlier texts.
  const Description unknown = Describing(0x2100, 10, 5, 42);
  channel.Describe(unknown.words, ChannelBandTableFor(device_type::kPalvaMotion));
  const ChannelInfo info = channel.Info();
  EXPECT_EQ(info.name, "?");
  EXPECT_EQ(info.unit, "?");
  EXPECT_TRUE(info.bands.empty());
}

TEST_F(ChannelStore, SampleOneThousandTwentyFiveOpensTheSecondBlock) {
  Fill(1024);
  EXPECT_EQ(channel.SampleCount(), 1024);
  EXPECT_EQ(channel.TailBlockNumber(), 0);
  EXPECT_EQ(channel.LastIndex(), 1023);

  Fill(1);
  // 1 * 1024 + 0 + 1 = 1025: the new block already holds its first sample.
  EXPECT_EQ(channel.SampleCount(), 1025);
  EXPECT_EQ(channel.TailBlockNumber(), 1);
  EXPECT_EQ(channel.LastIndex(), 0);

  CChannelReader reader(channel);
  reader.Seek(1024);
  EXPECT_EQ(reader.BlockNumber(), 1);
  // The cursor stands on the slot last read, so -1 means that slot 0 of this block comes next.
  // Peek therefore has to look back into the block before.
  EXPECT_EQ(reader.Index(), -1);
  EXPECT_EQ(reader.Peek(), SampleValue(1023));  // slot 1023 of block 0
  const SampleSlot* run = nullptr;
  ASSERT_EQ(reader.ReadRun(run), 1);
  EXPECT_EQ(run[0], SampleValue(1024));
  EXPECT_EQ(reader.Peek(), SampleValue(1024));  // now the sample last handed out
  EXPECT_EQ(reader.ReadRun(run), 0);
}

TEST_F(ChannelStore, RunsFollowBlocksAndResumeAsSamplesArrive) {
  Fill(2500);
  CChannelReader reader(channel);
  EXPECT_EQ(reader.Peek(), SampleValue(0));  // at the start, Peek gives sample 0

  std::vector<int> runs;
  std::vector<std::uint32_t> values = ReadAll(reader, &runs);
  // A run never crosses a block, as its slots must be contiguous: 2500 = 1024 + 1024 + 452.
  EXPECT_EQ(runs, (std::vector<int>{1024, 1024, 452}));
  ASSERT_EQ(values.size(), 2500u);
  for (std::size_t i = 0; i < values.size(); ++i) ASSERT_EQ(values[i], SampleValue(i)) << i;
  EXPECT_EQ(reader.Peek(), SampleValue(2499));

  // The tail block read to its end, then a new block opens: the next run is its first sample at
  // once, not an empty run.
  Fill(3 * 1024 - 2500);
  // The 3072 - 2500 = 572 new samples fill block 2 exactly, which leaves the cursor on its last
  // slot.
  EXPECT_EQ(ReadAll(reader).size(), 3u * 1024 - 2500);
  Fill(1);
  const SampleSlot* run = nullptr;
  ASSERT_EQ(reader.ReadRun(run), 1);
  EXPECT_EQ(run[0], SampleValue(3 * 1024));
  EXPECT_EQ(reader.Peek(), SampleValue(3 * 1024));
}

TEST_F(ChannelStore, SeekPlacesTheNextRunAndClampsToTheNewestSample) {
  Fill(3000);
  // After a seek to n the next run starts at n and Peek gives n - 1, or sample 0 when n is 0. From
  // 3000 on, n is clamped to 2999, hence the peeked 2998.
  const struct {
    std::int64_t n;
    std::int64_t firstRead;
    std::int64_t peeked;
  } cases[] = {
      {-5, 0, 0},         {0, 0, 0},          {1, 1, 0},          {1023, 1023, 1022},
      {2048, 2048, 2047}, {2999, 2999, 2998}, {3000, 2999, 2998}, {100000, 2999, 2998},
  };
  for (const auto& c : cases) {
    CChannelReader reader(channel);
    ReadAll(reader);  // Seek must not depend on where the cursor was
    reader.Seek(c.n);
    EXPECT_EQ(reader.Peek(), SampleValue(c.peeked)) << c.n;
    const SampleSlot* run = nullptr;
    ASSERT_GT(reader.ReadRun(run), 0) << c.n;
    EXPECT_EQ(run[0], SampleValue(c.firstRead)) << c.n;
  }

  // At or beyond the count, the newest sample is read again as a run of one.
  CChannelReader reader(channel);
  reader.Seek(5000);
  const SampleSlot* run = nullptr;
  ASSERT_EQ(reader.ReadRun(run), 1);
  EXPECT_EQ(run[0], SampleValue(2999));
}

TEST_F(ChannelStore, EmptyChannelPeeksZeroAndSeekStaysAtTheStart) {
  channel.Append(0xF123);  // stored as the 12-bit raw value
  CChannelReader full(channel);
  EXPECT_EQ(full.Peek(), 0x123u);

  CMeasureChannel empty;
  empty.StartStore();
  CChannelReader reader(empty);
  EXPECT_EQ(reader.Peek(), 0u);
  reader.Seek(5);
  EXPECT_EQ(reader.BlockNumber(), 0);
  EXPECT_EQ(reader.Index(), -1);
  const SampleSlot* run = nullptr;
  EXPECT_EQ(reader.ReadRun(run), 0);
  // The seek beyond the end must not have moved the cursor, or this first sample would be skipped.
  empty.Append(9);
  ASSERT_EQ(reader.ReadRun(run), 1);
  EXPECT_EQ(run[0], 9u);
}

TEST_F(ChannelStore, FailedFirstBlockLeavesTheChannelOutOfMemory) {
  CMeasureChannel starved;
  // Set before StartStore, which allocates the first block. The fixture's own channel already has
  // its block and does not use up the failure.
  CMeasureChannel::FailBlockAllocationsForTest(1);
  starved.StartStore();
  EXPECT_TRUE(starved.OutOfMemory());
  starved.Append(1);
  EXPECT_EQ(starved.SampleCount(), 0);
  CChannelReader reader(starved);
  EXPECT_EQ(reader.Peek(), 0u);
  reader.Seek(3);
  const SampleSlot* run = nullptr;
  EXPECT_EQ(reader.ReadRun(run), 0);
}

TEST_F(ChannelStore, FailedLaterBlockStopsStoringAndReading) {
  Fill(1024);
  CChannelReader reader(channel);
  CMeasureChannel::FailBlockAllocationsForTest(1);
  // Block 0 is full, so this one sample asks for a second block and meets the failure.
  Fill(1);
  EXPECT_TRUE(channel.OutOfMemory());
  Fill(2000);  // allocation works again, but the channel stays out of memory
  EXPECT_EQ(channel.SampleCount(), 1024);
  EXPECT_EQ(channel.TailBlockNumber(), 0);
  const SampleSlot* run = nullptr;
  // The reader has read nothing yet and 1024 samples are stored, but an out-of-memory channel
  // hands out no runs at all.
  EXPECT_EQ(reader.ReadRun(run), 0);
  EXPECT_EQ(reader.Peek(), SampleValue(0));  // what is stored stays readable by Peek
}

// Works through the document, so channels come from DescribeChannel with their store already
// started.
class MeasureChannels : public ::testing::Test {
 protected:
  void TearDown() override { CMeasureChannel::FailBlockAllocationsForTest(0); }

  CMeasureChannel* Describe(std::uint16_t id, std::uint16_t rate = 100) {
    const Description d = Describing(id, rate);
    return measure.DescribeChannel(d.words);
  }
  static std::vector<std::uint32_t> Stored(const CMeasureChannel* channel) {
    // A new reader starts at sample 0, so each call returns everything stored, whatever was read
    // before.
    CChannelReader reader(*channel);
    return ReadAll(reader);
  }

  CMeasure measure;
};

TEST_F(MeasureChannels, DescriptionsCreateChannelsInOrderAndRedescribeInPlace) {
  measure.bandTable = ChannelBandTableFor(device_type::kPalvaMotion);
  CMeasureChannel* level = Describe(kWaterLevel);
  CMeasureChannel* motor = Describe(kMotorCurrent, 0);  // rate 0 still creates the channel
  ASSERT_NE(level, nullptr);
  ASSERT_NE(motor, nullptr);
  EXPECT_EQ(measure.Channels(), (std::vector<CMeasureChannel*>{level, motor}));
  EXPECT_EQ(level->bands.size(), 4u);
  EXPECT_EQ(motor->rate, 0.0f);

  measure.AddSample(kWaterLevel, 11);
  // Bands are taken from the table set at the time of the description, so clearing it now empties
  // them on the next one.
  measure.bandTable = nullptr;
  EXPECT_EQ(Describe(kWaterLevel, 50), level);
  EXPECT_EQ(measure.ChannelCount(), 2u);
  EXPECT_EQ(level->rate, 50.0f);
  EXPECT_TRUE(level->bands.empty());
  EXPECT_EQ(Stored(level), std::vector<std::uint32_t>{11});
}

TEST_F(MeasureChannels, SamplesReachTheChannelOfTheirHighByte) {
  CMeasureChannel* level = Describe(kWaterLevel);
  CMeasureChannel* odd = Describe(0x2201);  // no sample header can name it
  ASSERT_NE(odd, nullptr);
  measure.AddSample(0x2202, 0x0FFF);  // a sample's header word, length in the low byte
  measure.AddSample(kWaterLevel, 0xF005);
  // Only the high byte selects the channel, so this value lands in 0x2200 even though 0x2201 is
  // described.
  measure.AddSample(0x2201, 6);
  measure.AddSample(kMotorCurrent, 7);  // not described: dropped
  EXPECT_EQ(Stored(level), (std::vector<std::uint32_t>{0x0FFF, 0x005, 6}));
  EXPECT_TRUE(Stored(odd).empty());

  CMeasureChannel* motor = Describe(kMotorCurrent);
  measure.AddSample(kMotorCurrent, 8);
  EXPECT_EQ(Stored(motor), std::vector<std::uint32_t>{8});
}

TEST_F(MeasureChannels, OddIdDescribedFirstDoesNotTakeTheSamplesOfItsHighByte) {
  // Described first on purpose: a search for the first channel with a matching high byte would
  // pick this one.
  CMeasureChannel* odd = Describe(0x2201);
  CMeasureChannel* level = Describe(kWaterLevel);
  measure.AddSample(kWaterLevel, 1);
  EXPECT_TRUE(Stored(odd).empty());
  EXPECT_EQ(Stored(level), std::vector<std::uint32_t>{1});
}

TEST_F(MeasureChannels, SuspendedMeasureLosesSamples) {
  CMeasureChannel* level = Describe(kWaterLevel);
  measure.AddSample(kWaterLevel, 1);
  measure.suspended = true;
  // Dropped rather than queued: resuming does not bring the 2 back.
  measure.AddSample(kWaterLevel, 2);
  measure.suspended = false;
  measure.AddSample(kWaterLevel, 3);
  EXPECT_EQ(Stored(level), (std::vector<std::uint32_t>{1, 3}));
}

TEST_F(MeasureChannels, ChannelWithoutMemoryDropsItsSamplesOnly) {
  CMeasureChannel::FailBlockAllocationsForTest(1);
  // The channel is still created and listed when its first block fails. That uses up the single
  // failure, so the next channel gets its memory.
  CMeasureChannel* starved = Describe(kWaterLevel);
  ASSERT_NE(starved, nullptr);
  EXPECT_TRUE(starved->OutOfMemory());
  CMeasureChannel* motor = Describe(kMotorCurrent);
  measure.AddSample(kWaterLevel, 1);
  measure.AddSample(kMotorCurrent, 2);
  EXPECT_EQ(starved->SampleCount(), 0);
  EXPECT_EQ(Stored(motor), std::vector<std::uint32_t>{2});
}

// One thread appends through the document while another reads the runs back, checking every
// value in order; the runs must never show a slot before it is written.
TEST(ChannelStoreThreaded, ReaderSeesEverySampleInOrderWhileTheStoreGrows) {
  // Fills 9765 whole blocks and 640 slots of another, so the reader meets many block changes while
  // the writer is running.
  constexpr std::int64_t kSamples = 10'000'000;
  CMeasure measure;
  const Description d = Describing(kWaterLevel, 1000);
  CMeasureChannel* channel = measure.DescribeChannel(d.words);
  ASSERT_NE(channel, nullptr);

  std::thread writer([&measure] {
    for (std::int64_t i = 0; i < kSamples; ++i) {
      measure.AddSample(kWaterLevel, static_cast<std::uint16_t>(SampleValue(i)));
    }
  });

  CChannelReader reader(*channel);
  std::int64_t read = 0;
  std::int64_t mismatches = 0;
  while (read < kSamples) {
    const SampleSlot* run = nullptr;
    const int n = reader.ReadRun(run);
    // An empty run only means that the reader has caught up, so it gives way to the writer and
    // tries again.
    if (n == 0) {
      std::this_thread::yield();
      continue;
    }
    // Mismatches are counted, not asserted: a fatal assertion would return before the join, and
    // destroying a joinable std::thread terminates the program.
    for (int i = 0; i < n; ++i) mismatches += run[i] != SampleValue(read + i);
    read += n;
    if (reader.Peek() != SampleValue(read - 1)) ++mismatches;
    // The count may run ahead of the reader but must never lag behind samples already handed out.
    if (channel->SampleCount() < read) ++mismatches;
  }
  writer.join();
  EXPECT_EQ(mismatches, 0);
  EXPECT_EQ(read, kSamples);
  EXPECT_EQ(channel->SampleCount(), kSamples);
  const SampleSlot* run = nullptr;
  EXPECT_EQ(reader.ReadRun(run), 0);
}

// The chart polls the list and reads descriptions while the receiving thread adds channels and
// describes them again.
TEST(ChannelStoreThreaded, ListAndDescriptionsStayReadableWhileDescribed) {
  constexpr int kChannels = 64;
  constexpr int kRounds = 50;
  CMeasure measure;
  measure.bandTable = ChannelBandTableFor(device_type::kVOQ);
  std::thread receiver([&measure] {
    for (int round = 0; round < kRounds; ++round) {
      for (int c = 0; c < kChannels; ++c) {
        // The ids run from 0x2000 to 0x5F00 with a zero low byte, so that AddSample, which goes by
        // the high byte, finds them. The rate is round + 1 and thus at least 1 in every
        // description.
        const Description d = Describing(static_cast<std::uint16_t>((0x20 + c) << 8),
                                         static_cast<std::uint16_t>(round + 1));
        measure.DescribeChannel(d.words);
        measure.AddSample(d.words[0], static_cast<std::uint16_t>(round));
      }
    }
  });
  bool consistent = true;
  // The count is tested first, so back() is not called on an empty list and is the last channel.
  // That channel gets its sample at the end of each round, so 50 samples there mean the receiver
  // has finished.
  while (measure.ChannelCount() < kChannels || measure.Channels().back()->SampleCount() < kRounds) {
    for (CMeasureChannel* channel : measure.Channels()) {
      const ChannelInfo info = channel->Info();
      // Info returns one snapshot; a name that does not belong to its id would reveal a
      // description read halfway through a change.
      consistent &= info.name == ChannelName(info.id) && info.rate >= 1.0f;
    }
  }
  receiver.join();
  EXPECT_TRUE(consistent);
  EXPECT_EQ(measure.ChannelCount(), static_cast<std::size_t>(kChannels));
}

}  // namespace
}  // namespace quorvel
