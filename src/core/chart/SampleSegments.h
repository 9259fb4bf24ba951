// Where the sample stores keep their slots: segments of whole blocks that never move once handed
// out. The default keeps them on the heap; a session journal hands out segments of its files
// mapped into memory, so the stored samples live in the page cache instead of anonymous memory.
#pragma once

#include <cstdint>
#include <functional>

namespace quorvel {

// One raw 12-bit sample, zero-extended.
using SampleSlot = std::uint16_t;

inline constexpr int SamplesPerBlock = 1024;
// 512 blocks: 1 MiB of slots, so a 72-hour channel needs few mappings and a slow channel wastes
// little.
inline constexpr std::int64_t kBlocksPerSegment = 512;
inline constexpr std::int64_t kSamplesPerSegment = kBlocksPerSegment * SamplesPerBlock;
inline constexpr std::int64_t kSegmentBytes = kSamplesPerSegment * sizeof(SampleSlot);

// Called by the appending thread of each store (AcquireSegment) and by whoever frees a store
// (ReleaseSegment); an implementation serves several stores at once, so it guards itself.
class SampleSegmentSource {
 public:
  virtual ~SampleSegmentSource() = default;
  // kSamplesPerSegment writable slots for segment 'segment' of store 'store' (the channel's place
  // in its document's list), or null when none can be had.
  virtual SampleSlot* AcquireSegment(int store, std::int64_t segment) = 0;
  // The store is gone; the slots are no longer read or written.
  virtual void ReleaseSegment(int store, std::int64_t segment, SampleSlot* slots) = 0;
  // The document that owns the stores closes: nothing more is appended.
  virtual void MeasureClosing() {}
};

// Segments from the heap, freed by the background releaser so a long store closes at once.
SampleSegmentSource& HeapSegments();

// Runs 'release' on a background thread: freeing gigabytes of pages takes far longer than a
// window may take to close. Drained before the program ends.
void ReleaseInBackground(std::function<void()> release);
// Waits until everything handed to ReleaseInBackground so far has run.
void WaitForBackgroundReleases();

}  // namespace quorvel
