#include "gui/viewer/MappedFileGuard.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

namespace quorvel {
namespace {

// Lock-free, so the signal handler can read them: a slot is free while its end is 0.
struct Slot {
  std::atomic<std::uintptr_t> begin{0};
  std::atomic<std::uintptr_t> end{0};
  std::atomic<bool> faulted{false};
};
std::array<Slot, CMappedFileGuard::kMaxGuards> gSlots;
std::mutex gClaim;  // claims and releases of slots (never taken in the handler)
struct sigaction gPrevious {};
std::uintptr_t gPageSize = 0;

void OnBus(int signal, siginfo_t* info, void* context) {
  const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
  for (Slot& s : gSlots) {
    if (at < s.begin.load(std::memory_order_acquire) || at >= s.end.load(std::memory_order_acquire))
      continue;
    void* page = reinterpret_cast<void*>(at & ~(gPageSize - 1));
    if (::mmap(page, gPageSize, PROT_READ, MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) ==
        MAP_FAILED)
      break;
    s.faulted.store(true, std::memory_order_release);
    return;  // the read is repeated and finds zeros
  }
  // Not ours: what would have happened without us.
  if (gPrevious.sa_flags & SA_SIGINFO) {
    if (gPrevious.sa_sigaction != nullptr) return gPrevious.sa_sigaction(signal, info, context);
  } else if (gPrevious.sa_handler != SIG_DFL && gPrevious.sa_handler != SIG_IGN) {
    return gPrevious.sa_handler(signal);
  }
  ::signal(SIGBUS, SIG_DFL);  // the faulting read repeats and ends the process as before
}

void InstallOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    gPageSize = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    struct sigaction action {};
    action.sa_sigaction = OnBus;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGBUS, &action, &gPrevious);
  });
}

}  // namespace

CMappedFileGuard::CMappedFileGuard(const void* base, std::size_t size) {
  if (base == nullptr || size == 0) return;
  InstallOnce();
  std::lock_guard lock(gClaim);
  for (int i = 0; i < kMaxGuards; ++i) {
    Slot& s = gSlots[static_cast<std::size_t>(i)];
    if (s.end.load() != 0) continue;
    s.faulted.store(false);
    s.begin.store(reinterpret_cast<std::uintptr_t>(base), std::memory_order_release);
    s.end.store(reinterpret_cast<std::uintptr_t>(base) + size, std::memory_order_release);
    slot_ = i;
    return;
  }
}

CMappedFileGuard::~CMappedFileGuard() {
  if (slot_ < 0) return;
  std::lock_guard lock(gClaim);
  Slot& s = gSlots[static_cast<std::size_t>(slot_)];
  s.end.store(0, std::memory_order_release);
  s.begin.store(0, std::memory_order_release);
}

bool CMappedFileGuard::Faulted() const {
  return slot_ >= 0 && gSlots[static_cast<std::size_t>(slot_)].faulted.load();
}

}  // namespace quorvel
