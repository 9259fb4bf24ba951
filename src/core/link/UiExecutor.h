// Runs work on the user-interface thread: inline when already there, otherwise queued. The GUI
// queues through Qt's event loop; single-threaded tests run inline.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace quorvel {

class UiExecutor {
 public:
  virtual ~UiExecutor() = default;
  virtual void Run(std::function<void()> work) = 0;
};

// Runs everything on the calling thread: only for code that has no other thread.
class InlineExecutor final : public UiExecutor {
 public:
  void Run(std::function<void()> work) override { work(); }
};

// For programs without an event loop (the CLI, tests): work from other threads waits until the
// owning thread calls Drain.
class QueuedExecutor final : public UiExecutor {
 public:
  void Run(std::function<void()> work) override {
    if (std::this_thread::get_id() == owner_) return work();
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
  }
  // Runs what is queued; returns how many items ran.
  int Drain() {
    std::deque<std::function<void()>> work;
    {
      std::lock_guard lock(mutex_);
      work.swap(queue_);
    }
    for (auto& w : work) w();
    return static_cast<int>(work.size());
  }

 private:
  const std::thread::id owner_ = std::this_thread::get_id();
  std::mutex mutex_;  // guards queue_
  std::deque<std::function<void()>> queue_;
};

}  // namespace quorvel
