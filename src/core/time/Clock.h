// Millisecond tick source, injectable so that tests need not wait for real time.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace quorvel {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::uint64_t NowMs() const = 0;
  virtual void SleepMs(std::uint64_t ms) = 0;
};

class SteadyClock final : public Clock {
 public:
  std::uint64_t NowMs() const override {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
  }
  void SleepMs(std::uint64_t ms) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
  static SteadyClock& Instance() {
    static SteadyClock clock;
    return clock;
  }
};

// A clock that moves only when told; SleepMs advances it, so loops that sleep still progress.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(std::uint64_t startMs = 0) : now_(startMs) {}
  std::uint64_t NowMs() const override { return now_.load(std::memory_order_acquire); }
  void SleepMs(std::uint64_t ms) override { Advance(ms); }
  void Advance(std::uint64_t ms) { now_.fetch_add(ms, std::memory_order_acq_rel); }

 private:
  std::atomic<std::uint64_t> now_;
};

}  // namespace quorvel
