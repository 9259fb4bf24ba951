#include "measure/UploadWalker.h"

#include "measure/MeasurementFile.h"

namespace quorvel {

namespace {
constexpr std::uint16_t kErasedWord = 0xFFFF;
}

BlockWalk WalkUploadBlock(std::span<const std::uint16_t> block) {
  BlockWalk walk;
  const std::size_t n = block.size();
  std::size_t pos = 0;
  while (pos < n) {
    if (pos + 1 < n && block[pos] == kErasedWord && block[pos + 1] == kErasedWord) break;
    const std::size_t length = block[pos] & 0xFFu;
    // A lone 0xFFFF at the end reads as length 255 and so as broken: its pair lies past the block.
    if (length < mts::kMinRecordWords || length > mts::kMaxRecordWords || length > n - pos) {
      walk.broken = true;
      break;
    }
    pos += length;
    ++walk.records;
  }
  walk.recordWords = pos;
  return walk;
}

}  // namespace quorvel
