// The walk over one block of the device's flash log: which of its words are whole records to copy
// into the measurement file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace quorvel {

struct BlockWalk {
  std::size_t recordWords = 0;  // the words of the whole records at the block's start
  std::size_t records = 0;
  // A record whose length byte is outside 2..64 or that runs past the block's end: the block is
  // broken and none of its words after recordWords may be used.
  bool broken = false;
};

// Records follow one another from the block's first word until the block ends or two words 0xFFFF
// (erased flash) start where the next record would.
BlockWalk WalkUploadBlock(std::span<const std::uint16_t> block);

}  // namespace quorvel
