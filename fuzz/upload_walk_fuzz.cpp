// Streams arbitrary words as the blocks of the device's flash log (the first byte of each piece
// gives the block's length): everything the stream hands out is whole records of 2 to 64 words,
// no block's words are lost or read twice, and a carried record never outgrows its length.
#include <algorithm>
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
  CUploadRecordStream stream;
  std::size_t at = 0;
  while (at < size) {
    const std::size_t words = std::min<std::size_t>(data[at] % 31, (size - at - 1) / 2);
    ++at;
    // Exactly the words the block holds, so any read past it is seen by the sanitizer.
    std::vector<std::uint16_t> block(words);
    if (words != 0) std::memcpy(block.data(), data + at, 2 * words);
    at += 2 * words;
    const std::size_t carriedBefore = stream.CarriedWords();
    const BlockWalk walk = stream.Take(block);
    std::size_t pos = 0, records = 0;
    while (pos < walk.records.size()) {
      const std::size_t length = walk.records[pos] & 0xFF;
      Check(length >= 2 && length <= 64 && pos + length <= walk.records.size());
      pos += length;
      ++records;
    }
    Check(records == walk.recordCount);
    Check(walk.records.size() + stream.CarriedWords() + walk.droppedWords <=
          carriedBefore + block.size());
    Check(stream.CarriedWords() < 64);
    if (words == 0) break;
  }
  Check(stream.Finish() < 64 && stream.CarriedWords() == 0);
  return 0;
}
