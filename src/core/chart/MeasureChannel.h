// One measurement channel: its description and its append-only sample store, and the cursor the
// chart and the file writer read it with.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "chart/ChannelCatalogue.h"
#include "chart/SampleSegments.h"

namespace quorvel {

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
// changes them holding Lock() (or takes Info()). The store takes no lock at all: segments never
// move, their addresses are published in a fixed directory before the sample count that covers
// them, and the count is stored with release after the slots it covers; readers load it with
// acquire and read only slots below it.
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
  // Opens block 0 in a segment of 'source' (store number 'store' there); on failure the channel
  // is out of memory from the start. 'source' must outlive the channel.
  void StartStore(SampleSegmentSource& source = HeapSegments(), int store = 0);
  // Appends one raw sample (receiving thread only). Dropped once the channel is out of memory or
  // before StartStore.
  void Append(std::uint16_t raw);

  ChannelInfo Info() const;
  std::mutex& Lock() const { return lock_; }
  bool OutOfMemory() const { return outOfMemory_.load(std::memory_order_acquire); }
  std::int64_t SampleCount() const { return sampleCount_.load(std::memory_order_acquire); }
  // Slot of the newest sample in the tail block; -1 while the store is empty.
  int LastIndex() const;
  std::int64_t TailBlockNumber() const;
  // Slots of segment 'segment', or null when it is not (yet) part of the store.
  const SampleSlot* Segment(std::int64_t segment) const;

  // Test seam: the next 'count' block openings (of any channel) fail as if memory ran out.
  static void FailBlockAllocationsForTest(int count);

  // Description, in the order the device gives it.
  std::uint16_t id = kUndescribedChannelId;
  std::string name;
  std::string unit;  // the chart may show a larger unit
  std::uint16_t unitType = 0;
  float rate = kUndescribedScale;       // samples per second
  float fullScale = kUndescribedScale;  // value of raw 4095, in the unit
  std::vector<ChannelBand> bands;

  // Segments one store can hold: 8 Gi samples, over two years at 100 samples/s.
  static constexpr std::int64_t kMaxSegments = 16384;

 private:
  friend class CChannelReader;

  void AppendToNewBlock(std::uint16_t raw);
  const SampleSlot* SlotAt(std::int64_t k) const;
  void ReleaseSegments();

  mutable std::mutex lock_;
  std::atomic<bool> outOfMemory_{false};
  SampleSegmentSource* source_ = nullptr;
  int store_ = 0;
  // The appending thread's own: next free slot, end of the open block and of its segment.
  SampleSlot* next_ = nullptr;
  SampleSlot* blockEnd_ = nullptr;
  SampleSlot* segmentEnd_ = nullptr;
  std::int64_t segments_ = 0;  // segments acquired
  std::atomic<std::int64_t> sampleCount_{0};
  // Fixed size, so publishing a segment never moves the others' entries.
  std::unique_ptr<std::atomic<SampleSlot*>[]> directory_;
};

inline void CMeasureChannel::Append(std::uint16_t raw) {
  if (next_ == blockEnd_) [[unlikely]] {
    AppendToNewBlock(raw);
    return;
  }
  // The slot is written before the count moves: a reader that sees the count sees the sample.
  *next_++ = static_cast<SampleSlot>(raw & kRawSampleMask);
  sampleCount_.store(sampleCount_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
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
  int ReadRun(const SampleSlot*& run);
  // The same, never past sample 'end' (exclusive): a save walks the store as it was when it began.
  int ReadRun(const SampleSlot*& run, std::int64_t end);

  // Samples handed out so far: the next run starts with this one.
  std::int64_t Position() const { return position_; }
  std::int64_t BlockNumber() const { return position_ / SamplesPerBlock; }
  // Slot of the last sample handed out in the current block; -1 before its first.
  int Index() const { return static_cast<int>(position_ % SamplesPerBlock) - 1; }

 private:
  const CMeasureChannel* channel_;
  std::int64_t position_ = 0;
};

}  // namespace quorvel
