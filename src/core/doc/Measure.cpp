#include "doc/Measure.h"

#include <chrono>
#include <new>

#include "chart/MeasureChannel.h"
#include "chart/SampleSegments.h"

namespace quorvel {
namespace {

// A channel id is a message header word: message id in the high byte, low byte 0.
constexpr unsigned kSampleIdShift = 8;
constexpr std::uint16_t kHeaderLowByte = 0x00FF;

}  // namespace

CMeasure::CMeasure() = default;

CMeasure::~CMeasure() {
  if (segmentSource_ != nullptr) segmentSource_->MeasureClosing();
  // A long session's segments take far longer to free than a window may take to close.
  auto channels =
      std::make_shared<std::vector<std::unique_ptr<CMeasureChannel>>>(std::move(channels_));
  ReleaseInBackground([channels, source = std::move(segmentSource_)]() mutable {
    channels->clear();
    source.reset();
  });
}

bool CMeasure::SetSegmentSource(std::shared_ptr<SampleSegmentSource> source) {
  // The channels keep a plain reference to their source: it can be set only while there are none.
  std::lock_guard guard(listMutex_);
  if (segmentSource_ != nullptr || !channels_.empty()) return false;
  segmentSource_ = std::move(source);
  return true;
}

std::shared_ptr<SampleSegmentSource> CMeasure::SegmentSource() const {
  std::lock_guard guard(listMutex_);
  return segmentSource_;
}

CMeasureChannel* CMeasure::DescribeChannel(const std::uint16_t description[4]) {
  const std::uint16_t id = description[description_word::kChannelId];
  try {
    SampleSegmentSource* source = nullptr;
    {
      std::lock_guard guard(listMutex_);
      source = segmentSource_.get();
      for (const auto& channel : channels_) {
        if (channel->id == id) {
          channel->Describe(description, bandTable.load(std::memory_order_acquire));
          return channel.get();
        }
      }
    }

    auto channel = std::make_unique<CMeasureChannel>();
    channel->Describe(description, bandTable.load(std::memory_order_acquire));
    // Only this thread appends to the list, so its length is the new channel's place in it.
    const int store = static_cast<int>(ChannelCount());
    channel->StartStore(source != nullptr ? *source : HeapSegments(), store);
    CMeasureChannel* const created = channel.get();
    {
      std::lock_guard guard(listMutex_);
      channels_.push_back(std::move(channel));
    }
    // Samples carry only the high byte, so a channel whose id has a low byte gets none.
    if ((id & kHeaderLowByte) == 0) {
      auto& slot = bySampleId_[id >> kSampleIdShift];
      if (slot.load(std::memory_order_relaxed) == nullptr) {
        slot.store(created, std::memory_order_release);
      }
    }
    return created;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void CMeasure::AddSample(std::uint16_t channelId, std::uint16_t raw) {
  if (suspended.load(std::memory_order_relaxed)) return;
  // The slot is chosen by the high byte alone: a sample's header word feeds its channel whatever
  // its low byte (the length) holds.
  CMeasureChannel* const channel =
      bySampleId_[channelId >> kSampleIdShift].load(std::memory_order_acquire);
  if (channel == nullptr) return;
  channel->Append(raw);
  // One relaxed load per sample; the clock is read once per recording.
  if (recordingStartMs_.load(std::memory_order_relaxed) == 0)
    recordingStartMs_.store(std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count(),
                            std::memory_order_release);
}

std::size_t CMeasure::ChannelCount() const {
  std::lock_guard guard(listMutex_);
  return channels_.size();
}

std::vector<CMeasureChannel*> CMeasure::Channels() const {
  std::lock_guard guard(listMutex_);
  std::vector<CMeasureChannel*> channels;
  channels.reserve(channels_.size());
  for (const auto& channel : channels_) channels.push_back(channel.get());
  return channels;
}

}  // namespace quorvel
