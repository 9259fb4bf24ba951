/*
 * Keeps a channel's samples in segments that readers can walk while the receiving thread appends.
 * StartStore opens block 0; Append then fills the open block and calls AppendToNewBlock once it is
 * full, which goes on within the segment or acquires another. CChannelReader loads the sample
 * count first and then reads only slots below it. A failed opening sets outOfMemory_, which stays
 * set until the next StartStore.
 */
#include "chart/MeasureChannel.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <new>

namespace quorvel {
namespace {

// Test seam only: how many of the next block openings fail.
std::atomic<int> g_failingBlockAllocations{0};

bool BlockOpeningFailsForTest() {
  int failing = g_failingBlockAllocations.load(std::memory_order_relaxed);
  // A failed exchange reloads 'failing', so competing threads each use up one failure and the
  // countdown stops at 0.
  while (failing > 0) {
    if (g_failingBlockAllocations.compare_exchange_weak(failing, failing - 1,
                                                        std::memory_order_relaxed)) {
      return true;
    }
  }
  return false;
}

}  // namespace

CMeasureChannel::CMeasureChannel() = default;

CMeasureChannel::~CMeasureChannel() {
  ReleaseSegments();
}

void CMeasureChannel::FailBlockAllocationsForTest(int count) {
  g_failingBlockAllocations.store(count, std::memory_order_relaxed);
}

void CMeasureChannel::Describe(const std::uint16_t description[4],
                               const ChannelBandTable* bandTable) {
  const std::uint16_t newId = description[description_word::kChannelId];
  const std::uint16_t newUnitType = description[description_word::kUnitType];
  // Built before taking the lock, so readers of the description wait for no allocation.
  std::string newName(ChannelName(newId));
  std::string newUnit(UnitText(newUnitType));
  std::vector<ChannelBand> newBands;
  // Without a table newBands stays empty, and bands set by an earlier call are dropped.
  if (bandTable != nullptr) {
    const auto tableBands = bandTable->BandsFor(newId);
    newBands.assign(tableBands.begin(), tableBands.end());
  }

  // One lock covers all the fields, so Info() cannot pair the old id with the new bands.
  std::lock_guard guard(lock_);
  id = newId;
  name = std::move(newName);
  unit = std::move(newUnit);
  unitType = newUnitType;
  rate = static_cast<float>(description[description_word::kRate]);
  fullScale = static_cast<float>(description[description_word::kFullScale]);
  bands = std::move(newBands);
}

ChannelInfo CMeasureChannel::Info() const {
  std::lock_guard guard(lock_);
  return ChannelInfo{id, name, unit, unitType, rate, fullScale, bands};
}

int CMeasureChannel::LastIndex() const {
  const std::int64_t count = SampleCount();
  // Working from count - 1 keeps a full block as the tail: after exactly SamplesPerBlock samples
  // the index is SamplesPerBlock - 1, not 0.
  return count == 0 ? -1 : static_cast<int>((count - 1) % SamplesPerBlock);
}

std::int64_t CMeasureChannel::TailBlockNumber() const {
  const std::int64_t count = SampleCount();
  return count == 0 ? 0 : (count - 1) / SamplesPerBlock;
}

const SampleSlot* CMeasureChannel::Segment(std::int64_t segment) const {
  if (directory_ == nullptr || segment < 0 || segment >= kMaxSegments) return nullptr;
  return directory_[segment].load(std::memory_order_acquire);
}

// Checks nothing: k must lie below a count loaded beforehand, and that acquiring load also makes
// the segment's pointer visible.
const SampleSlot* CMeasureChannel::SlotAt(std::int64_t k) const {
  return directory_[k / kSamplesPerSegment].load(std::memory_order_acquire) +
         k % kSamplesPerSegment;
}

void CMeasureChannel::ReleaseSegments() {
  if (directory_ == nullptr || source_ == nullptr) return;
  for (std::int64_t s = 0; s < segments_; ++s) {
    SampleSlot* const slots = directory_[s].exchange(nullptr, std::memory_order_acq_rel);
    if (slots != nullptr) source_->ReleaseSegment(store_, s, slots);
  }
  segments_ = 0;
}

void CMeasureChannel::StartStore(SampleSegmentSource& source, int store) {
  // Comes before source_ and store_ change, because the old segments go back to the source and
  // store number they came from.
  ReleaseSegments();
  source_ = &source;
  store_ = store;
  // While all three are null, Append finds next_ equal to blockEnd_ and goes to AppendToNewBlock,
  // which drops the sample. They stay null if a step below fails.
  next_ = blockEnd_ = segmentEnd_ = nullptr;
  sampleCount_.store(0, std::memory_order_release);
  outOfMemory_.store(false, std::memory_order_release);
  try {
    if (directory_ == nullptr)
      directory_ = std::make_unique<std::atomic<SampleSlot*>[]>(kMaxSegments);
  } catch (const std::bad_alloc&) {
    outOfMemory_.store(true, std::memory_order_release);
    return;
  }
  // Block 0 is opened now, so a channel without memory says so before its first sample.
  if (BlockOpeningFailsForTest()) {
    outOfMemory_.store(true, std::memory_order_release);
    return;
  }
  SampleSlot* const slots = source.AcquireSegment(store, 0);
  if (slots == nullptr) {
    outOfMemory_.store(true, std::memory_order_release);
    return;
  }
  directory_[0].store(slots, std::memory_order_release);
  segments_ = 1;
  next_ = slots;
  blockEnd_ = slots + SamplesPerBlock;
  segmentEnd_ = slots + kSamplesPerSegment;
}

// A failed opening leaves next_ at blockEnd_, so each later Append lands here again and is dropped
// by the first test. Samples stored before that stay.
void CMeasureChannel::AppendToNewBlock(std::uint16_t raw) {
  if (next_ == nullptr || OutOfMemory()) return;
  if (BlockOpeningFailsForTest()) {
    outOfMemory_.store(true, std::memory_order_release);
    return;
  }
  if (blockEnd_ == segmentEnd_) {
    SampleSlot* const slots =
        segments_ < kMaxSegments ? source_->AcquireSegment(store_, segments_) : nullptr;
    if (slots == nullptr) {
      outOfMemory_.store(true, std::memory_order_release);
      return;
    }
    // Published before the count that reaches into it.
    directory_[segments_].store(slots, std::memory_order_release);
    ++segments_;
    next_ = slots;
    segmentEnd_ = slots + kSamplesPerSegment;
  }
  blockEnd_ = next_ + SamplesPerBlock;
  *next_++ = static_cast<SampleSlot>(raw & kRawSampleMask);
  // A separate load and store will do in place of an atomic add, as one thread alone appends.
  sampleCount_.store(sampleCount_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

void CChannelReader::Seek(std::int64_t n) {
  position_ = 0;
  if (n <= 0) return;
  const std::int64_t count = channel_->SampleCount();
  if (count == 0) return;
  // With 10 samples stored, Seek(4) gives position 4, and Seek(10) or Seek(50) gives 9.
  position_ = std::min(n, count - 1);
}

std::uint32_t CChannelReader::Peek() const {
  const std::int64_t count = channel_->SampleCount();
  if (count == 0) return 0;
  // With the cursor at 10 of 10 samples this reads slot 9; if the store was restarted and holds 3,
  // the minimum brings it to slot 2.
  return *channel_->SlotAt(position_ > 0 ? std::min(position_, count) - 1 : 0);
}

int CChannelReader::ReadRun(const SampleSlot*& run) {
  return ReadRun(run, INT64_MAX);
}

int CChannelReader::ReadRun(const SampleSlot*& run, std::int64_t end) {
  if (channel_->OutOfMemory()) return 0;
  // A run stops at its block's end, so it never crosses into another segment, which may lie
  // elsewhere in memory. With 2 samples left in the block and 5 stored beyond it, this call
  // returns 2 and the next one 5.
  const std::int64_t blockEnd = (position_ / SamplesPerBlock + 1) * SamplesPerBlock;
  const std::int64_t stop = std::min({channel_->SampleCount(), blockEnd, end});
  // Also true when 'end' lies behind the cursor; 'run' is then left untouched.
  if (stop <= position_) return 0;
  run = channel_->SlotAt(position_);
  const auto count = static_cast<int>(stop - position_);
  position_ = stop;
  return count;
}

}  // namespace quorvel
