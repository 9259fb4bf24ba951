// One measurement channel: its description and its append-only sample store, and the cursor the
// chart and the file writer read it with.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "chart/ChannelCatalogue.h"

namespace quorvel {

inline constexpr int SamplesPerBlock = 1024;
// A block holds raw 12-bit samples, zero-extended.
using SampleBlock = std::array<std::uint32_t, SamplesPerBlock>;

inline constexpr std::uint16_t kUndescribedChannelId = 0x00FF;
// Rate and full scale before the description: tiny rather than 0, so a division never traps.
inline constexpr float kUndescribedScale = 1e-37f;
inline constexpr std::uint32_t kRawSampleMask = 0x0FFF;

// Words 2 to 5 of a channel description message.
namespace description_word {
inline constexpr int kChannelId = 0;
inline constexpr int kFullScale = 1;
inline constexpr int kRate = 2;
inline constexpr int kUnitType = 3;
}  // namespace description_word

// A consistent copy of a channel's description.
struct ChannelInfo {
  std::uint16_t id = kUndescribedChannelId;
  std::string name;
  std::string unit;
  std::uint16_t unitType = 0;
  float rate = kUndescribedScale;
  float fullScale = kUndescribedScale;
  std::vector<ChannelBand> bands;
};

// Locking rule: one thread (the receiving one) describes the channel and appends samples. The
// description fields below are written by Describe under Lock(); any other thread reads or
// changes them holding Lock() (or takes Info()). The lock also guards the block list and the
// tail block number; the common append takes no lock and publishes the new slot by a release
// store of the last index and the sample count, which readers load with acquire.
class CMeasureChannel {
 public:
  CMeasureChannel();
  ~CMeasureChannel();
  CMeasureChannel(const CMeasureChannel&) = delete;
  CMeasureChannel& operator=(const CMeasureChannel&) = delete;

  // Takes id, full scale, rate and unit type from 'description' (words 2..5 of the message), the
  // name and unit text from the catalogue, and the bands the table lists for the id. Samples
  // already stored stay.
  void Describe(const std::uint16_t description[4], const ChannelBandTable* bandTable);
  // Allocates block 0; on failure the channel is out of memory from the start.
  void StartStore();
  // Appends one raw sample (receiving thread only). Dropped once the channel is out of memory or
  // before StartStore.
  void Append(std::uint16_t raw);

  ChannelInfo Info() const;
  std::mutex& Lock() const { return lock_; }
  bool OutOfMemory() const { return outOfMemory_.load(std::memory_order_relaxed); }
  std::int64_t SampleCount() const { return sampleCount_.load(std::memory_order_acquire); }
  // Slot of the newest sample in the tail block; -1 while the store is empty.
  int LastIndex() const { return lastIndex_.load(std::memory_order_acquire); }
  std::int64_t TailBlockNumber() const;

  // Test seam: the next 'count' block allocations (of any channel) fail as if memory ran out.
  static void FailBlockAllocationsForTest(int count);

  // Description, in the order the device gives it.
  std::uint16_t id = kUndescribedChannelId;
  std::string name;
  std::string unit;  // the chart may show a larger unit
  std::uint16_t unitType = 0;
  float rate = kUndescribedScale;       // samples per second
  float fullScale = kUndescribedScale;  // value of raw 4095, in the unit
  std::vector<ChannelBand> bands;

 private:
  friend class CChannelReader;

  void AppendToNewBlock(std::uint16_t raw);

  mutable std::mutex lock_;
  std::atomic<bool> outOfMemory_{false};
  // Written only by the appending thread; changed under lock_ when a block is added.
  std::uint32_t* tail_ = nullptr;
  std::atomic<int> lastIndex_{-1};
  std::int64_t tailBlockNumber_ = 0;  // guarded by lock_
  std::atomic<std::int64_t> sampleCount_{0};
  // Guarded by lock_. The blocks themselves never move, so a run handed out stays valid.
  std::vector<std::unique_ptr<SampleBlock>> blocks_;
};

inline void CMeasureChannel::Append(std::uint16_t raw) {
  const int last = lastIndex_.load(std::memory_order_relaxed);
  if (last == SamplesPerBlock - 1 || tail_ == nullptr) [[unlikely]] {
    AppendToNewBlock(raw);
    return;
  }
  // The slot is written before the counters move: a reader that sees them sees the sample. The
  // count moves first, so it never falls behind what a run can hand out.
  tail_[last + 1] = raw & kRawSampleMask;
  sampleCount_.store(sampleCount_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
  lastIndex_.store(last + 1, std::memory_order_release);
}

// A read cursor over one channel, used by one thread. Runs point into the store and stay valid
// as long as the channel lives.
class CChannelReader {
 public:
  explicit CChannelReader(const CMeasureChannel& channel) : channel_(&channel) {}

  // Places the cursor so the next run starts with sample n; n at or beyond the count places it
  // on the newest sample, an empty channel or n <= 0 at the start.
  void Seek(std::int64_t n);
  // The sample before the cursor (sample 0 at the start, 0 for an empty channel).
  std::uint32_t Peek() const;
  // The next contiguous run of samples, up to one block: sets 'run' to its first sample and
  // returns its length, or returns 0 when nothing new is stored or the channel is out of memory.
  int ReadRun(const std::uint32_t*& run);

  std::int64_t BlockNumber() const { return blockNumber_; }
  // Slot of the last sample handed out in the current block; -1 before its first.
  int Index() const { return index_; }

 private:
  const CMeasureChannel* channel_;
  std::int64_t blockNumber_ = 0;
  int index_ = -1;
};

}  // namespace quorvel
