// The measurement side of a device document: identification blocks, clock, and the channel list
// with its sample stores.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "doc/ControlPanel.h"
#include "doc/DeviceInfo.h"

namespace quorvel {

class CMeasureChannel;
class SampleSegmentSource;
struct ChannelBandTable;

class CMeasure {
 public:
  CMeasure();
  virtual ~CMeasure();
  CMeasure(const CMeasure&) = delete;
  CMeasure& operator=(const CMeasure&) = delete;

  // The single way stored data reaches the window; this base does nothing.
  virtual void UpdateControl(int /*id*/) {}

  // Where the channels keep their samples (the heap when none is set). Set once, before the first
  // description arrives (false, and nothing changes, otherwise); the document keeps it alive until
  // its channels are gone. From the thread that owns the document.
  bool SetSegmentSource(std::shared_ptr<SampleSegmentSource> source);
  std::shared_ptr<SampleSegmentSource> SegmentSource() const;

  // --- channel list (called by the dispatching thread) ---
  // Finds the channel whose id equals description[0] and describes it again, or creates,
  // describes, starts and appends a new one. Returns the channel, or nullptr when a new channel
  // could not be created (the list is then unchanged).
  CMeasureChannel* DescribeChannel(const std::uint16_t description[4]);
  // Appends one raw sample to the first channel with this id; dropped while suspended, for an
  // unknown channel, or when the channel ran out of memory. Takes no lock.
  void AddSample(std::uint16_t channelId, std::uint16_t raw);

  // --- channel list (any thread) ---
  std::size_t ChannelCount() const;
  // When the first sample of the recording was stored: milliseconds since 1970 (UTC), 0 before.
  std::int64_t RecordingStartMs() const {
    return recordingStartMs_.load(std::memory_order_acquire);
  }
  // The channels in order of first description. Channels are never removed while the document
  // lives, so the pointers stay valid.
  std::vector<CMeasureChannel*> Channels() const;

  std::atomic<std::uint16_t> announcedChannelCount{0xFFFF};
  std::atomic<CMeasureChannel*> timeBaseChannel{nullptr};
  DeviceInfo device;
  DeviceInfo frontEnd;
  std::array<std::uint8_t, 6> clock{};  // year - 2000, month, day, hour, minute, second (UTC)
  std::atomic<bool> suspended{false};
  // Set at identification on the user-interface thread, read by the receiving thread.
  std::atomic<const ChannelBandTable*> bandTable{nullptr};
  ControlPanel* controlPanel = nullptr;

 private:
  // Rule: channels_ is appended only under listMutex_; readers copy it under the same mutex.
  // bySampleId_ is the lock-free lookup of the sample path: slot (id >> 8) holds the first channel
  // whose id is (slot << 8), published with release after the channel is fully built.
  mutable std::mutex listMutex_;
  std::vector<std::unique_ptr<CMeasureChannel>> channels_;
  std::shared_ptr<SampleSegmentSource> segmentSource_;  // under listMutex_
  std::array<std::atomic<CMeasureChannel*>, 256> bySampleId_{};
  std::atomic<std::int64_t> recordingStartMs_{0};  // set once, by the dispatching thread
};

}  // namespace quorvel
