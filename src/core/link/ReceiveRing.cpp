#include "link/ReceiveRing.h"

namespace quorvel {

// The storage is left as it is: nothing reads a word the indexes do not cover.
void ReceiveRing::Reset() {
  write_ = 0;
  read_ = 0;
}

}  // namespace quorvel
