// Keeps a memory-mapped file from killing the process when it shrinks while it is read (another
// program truncates it): a read past its new end raises SIGBUS. While a guard is alive, the
// handler puts a page of zeros where the file's page was and the read goes on; zeros read as a
// broken record, and the guard says that the file changed under it.
#pragma once

#include <cstddef>

namespace quorvel {

class CMappedFileGuard {
 public:
  // Guards the mapping [base, base + size); at most kMaxGuards at a time (beyond that a guard
  // guards nothing and says so in Active()).
  CMappedFileGuard(const void* base, std::size_t size);
  ~CMappedFileGuard();
  CMappedFileGuard(const CMappedFileGuard&) = delete;
  CMappedFileGuard& operator=(const CMappedFileGuard&) = delete;

  bool Active() const { return slot_ >= 0; }
  // A page of the mapping was gone when it was read.
  bool Faulted() const;

  static constexpr int kMaxGuards = 64;

 private:
  int slot_ = -1;
};

}  // namespace quorvel
