// Walks arbitrary words as a block of the device's flash log: the walk stays inside the block,
// everything it takes is whole records of 2 to 64 words, and a walk that is not broken ends at the
// block's end or at two erased words.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "measure/UploadWalker.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvel;
  // Exactly the words the block holds, so any read past it is seen by the sanitizer.
  std::vector<std::uint16_t> block(size / 2);
  if (!block.empty()) std::memcpy(block.data(), data, 2 * block.size());
  const BlockWalk walk = WalkUploadBlock(block);
  Check(walk.recordWords <= block.size());
  std::size_t pos = 0, records = 0;
  while (pos < walk.recordWords) {
    const std::size_t length = block[pos] & 0xFF;
    Check(length >= 2 && length <= 64 && pos + length <= walk.recordWords);
    pos += length;
    ++records;
  }
  Check(pos == walk.recordWords && records == walk.records);
  if (!walk.broken) {
    const bool atEnd = walk.recordWords == block.size();
    const bool erased = walk.recordWords + 1 < block.size() && block[walk.recordWords] == 0xFFFF &&
                        block[walk.recordWords + 1] == 0xFFFF;
    Check(atEnd || erased);
  }
  return 0;
}
