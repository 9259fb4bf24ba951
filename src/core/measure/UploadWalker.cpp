/*
 * Cuts the device's log blocks into whole records and carries an unfinished one into the next
 * block. Take first completes the carried record, then steps from record to record by the length
 * in the low byte of the first word; Finish drops what is left. Blocks must come in log order,
 * since the carried words join the next block.
 */
#include "measure/UploadWalker.h"

#include <algorithm>

#include "measure/MeasurementFile.h"

namespace quorvel {

namespace {
constexpr std::uint16_t kErasedWord = 0xFFFF;
}

BlockWalk CUploadRecordStream::Take(std::span<const std::uint16_t> block) {
  BlockWalk walk;
  const std::size_t n = block.size();
  std::size_t pos = 0;
  if (!carried_.empty()) {
    // A 64-word record begun with 10 words needs 54 more, so a 30-word block is taken whole and
    // the record stays open.
    pos = std::min(carriedLength_ - carried_.size(), n);
    carried_.insert(carried_.end(), block.begin(),
                    block.begin() + static_cast<std::ptrdiff_t>(pos));
    if (carried_.size() < carriedLength_) return walk;
    walk.records = std::move(carried_);
    carried_.clear();
    ++walk.recordCount;
  }
  while (pos < n) {
    if (pos + 1 < n && block[pos] == kErasedWord && block[pos + 1] == kErasedWord) break;
    const std::size_t length = block[pos] & 0xFFu;
    // A lone 0xFFFF at the end reads as length 255 and so as broken.
    if (length < mts::kMinRecordWords || length > mts::kMaxRecordWords) {
      walk.broken = true;
      walk.droppedWords = n - pos;
      break;
    }
    const auto from = block.begin() + static_cast<std::ptrdiff_t>(pos);
    if (length > n - pos) {
      carried_.assign(from, block.end());
      carriedLength_ = length;
      break;
    }
    walk.records.insert(walk.records.end(), from, from + static_cast<std::ptrdiff_t>(length));
    ++walk.recordCount;
    pos += length;
  }
  return walk;
}

std::size_t CUploadRecordStream::Finish() {
  const std::size_t dropped = carried_.size();
  carried_.clear();
  carriedLength_ = 0;
  return dropped;
}

}  // namespace quorvel
