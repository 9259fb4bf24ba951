#include "chart/MeasureChannel.h"

#include <algorithm>
#include <new>

namespace quorvel {
namespace {

constexpr int kLastSlot = SamplesPerBlock - 1;

// Test seam only: how many of the next block allocations fail.
std::atomic<int> g_failingBlockAllocations{0};

std::unique_ptr<SampleBlock> AllocateBlock() {
  int failing = g_failingBlockAllocations.load(std::memory_order_relaxed);
  while (failing > 0) {
    if (g_failingBlockAllocations.compare_exchange_weak(failing, failing - 1,
                                                        std::memory_order_relaxed)) {
      return nullptr;
    }
  }
  try {
    // Slots are written before they are published, so the block needs no zeroing.
    return std::make_unique_for_overwrite<SampleBlock>();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

CMeasureChannel::CMeasureChannel() = default;
CMeasureChannel::~CMeasureChannel() = default;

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
  if (bandTable != nullptr) {
    const auto tableBands = bandTable->BandsFor(newId);
    newBands.assign(tableBands.begin(), tableBands.end());
  }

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

std::int64_t CMeasureChannel::TailBlockNumber() const {
  std::lock_guard guard(lock_);
  return tailBlockNumber_;
}

void CMeasureChannel::StartStore() {
  auto block = AllocateBlock();
  std::lock_guard guard(lock_);
  blocks_.clear();
  tail_ = nullptr;
  lastIndex_.store(-1, std::memory_order_release);
  tailBlockNumber_ = 0;
  sampleCount_.store(0, std::memory_order_release);
  if (block == nullptr) {
    outOfMemory_.store(true, std::memory_order_relaxed);
    return;
  }
  try {
    blocks_.push_back(std::move(block));
  } catch (const std::bad_alloc&) {
    outOfMemory_.store(true, std::memory_order_relaxed);
    return;
  }
  tail_ = blocks_.back()->data();
}

void CMeasureChannel::AppendToNewBlock(std::uint16_t raw) {
  if (tail_ == nullptr || OutOfMemory()) return;
  auto block = AllocateBlock();
  if (block == nullptr) {
    outOfMemory_.store(true, std::memory_order_relaxed);
    return;
  }
  (*block)[0] = raw & kRawSampleMask;
  std::uint32_t* const slots = block->data();

  std::lock_guard guard(lock_);
  try {
    blocks_.push_back(std::move(block));
  } catch (const std::bad_alloc&) {
    outOfMemory_.store(true, std::memory_order_relaxed);
    return;
  }
  ++tailBlockNumber_;
  sampleCount_.store(sampleCount_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
  tail_ = slots;
  lastIndex_.store(0, std::memory_order_release);
}

void CChannelReader::Seek(std::int64_t n) {
  blockNumber_ = 0;
  index_ = -1;
  if (n <= 0) return;
  std::lock_guard guard(channel_->lock_);
  const std::int64_t count = channel_->sampleCount_.load(std::memory_order_acquire);
  if (count == 0) return;
  const std::int64_t k = std::min(n, count - 1);
  blockNumber_ = k / SamplesPerBlock;
  index_ = static_cast<int>(k % SamplesPerBlock) - 1;
}

std::uint32_t CChannelReader::Peek() const {
  std::lock_guard guard(channel_->lock_);
  const auto& blocks = channel_->blocks_;
  if (blocks.empty()) return 0;
  if (index_ >= 0) return (*blocks[blockNumber_])[index_];
  if (blockNumber_ > 0) return (*blocks[blockNumber_ - 1])[kLastSlot];
  if (channel_->lastIndex_.load(std::memory_order_acquire) != -1) return (*blocks[0])[0];
  return 0;
}

int CChannelReader::ReadRun(const std::uint32_t*& run) {
  if (channel_->OutOfMemory()) return 0;
  std::lock_guard guard(channel_->lock_);
  const std::int64_t tailBlockNumber = channel_->tailBlockNumber_;
  // A block read to its end that has stopped being the tail: go on in the next one at once, so
  // an empty run always means that nothing new is stored.
  if (index_ == kLastSlot && blockNumber_ < tailBlockNumber) {
    ++blockNumber_;
    index_ = -1;
  }
  const auto& blocks = channel_->blocks_;
  if (blockNumber_ >= static_cast<std::int64_t>(blocks.size())) return 0;
  const std::uint32_t* const slots = blocks[blockNumber_]->data();
  if (blockNumber_ < tailBlockNumber) {
    run = slots + index_ + 1;
    const int count = SamplesPerBlock - (index_ + 1);
    ++blockNumber_;
    index_ = -1;
    return count;
  }
  const int last = channel_->lastIndex_.load(std::memory_order_acquire);
  const int count = last - index_;
  if (count <= 0) return 0;
  run = slots + index_ + 1;
  index_ = last;
  return count;
}

}  // namespace quorvel
