// The records of the device's flash log as its upload blocks bring them. A record may be longer
// than a block (records up to 64 words, blocks up to 30), and a device that streams its log as
// bytes cuts blocks wherever they fall, so a record begun in one block is carried into the next.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quorvel {

// What one block gave.
struct BlockWalk {
  std::vector<std::uint16_t> records;  // whole records, completed or begun here, to copy in order
  std::size_t recordCount = 0;
  // A length byte outside 2..64 where a record starts: the rest of the block is dropped
  // (droppedWords), since nothing says where the next record begins.
  bool broken = false;
  std::size_t droppedWords = 0;
};

// Not thread-safe: the thread that takes the blocks owns it.
class CUploadRecordStream {
 public:
  // Records follow one another from the block's first word (or from the end of a record carried
  // in) until the block ends, a record runs past it (carried on), or two words 0xFFFF (erased
  // flash) start where the next record would (the rest of the block holds none).
  BlockWalk Take(std::span<const std::uint16_t> block);
  // The log ended: the words of a record it left unfinished are dropped; returns how many.
  std::size_t Finish();
  // Words of a record begun and not yet finished.
  std::size_t CarriedWords() const { return carried_.size(); }

 private:
  std::vector<std::uint16_t> carried_;
  std::size_t carriedLength_ = 0;  // the carried record's length in words
};

}  // namespace quorvel
