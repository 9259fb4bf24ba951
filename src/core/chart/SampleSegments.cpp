#include "chart/SampleSegments.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

namespace quorvel {
namespace {

class HeapSegmentSource final : public SampleSegmentSource {
 public:
  SampleSlot* AcquireSegment(int /*store*/, std::int64_t /*segment*/) override {
    // Not zeroed: slots are written before they are published, and untouched pages stay unmapped.
    return new (std::nothrow) SampleSlot[kSamplesPerSegment];
  }
  void ReleaseSegment(int /*store*/, std::int64_t /*segment*/, SampleSlot* slots) override {
    delete[] slots;
  }
};

// Locking rule: queue_, busy_ and stopping_ are used under mutex_; the thread runs the jobs
// outside it.
class BackgroundReleaser {
 public:
  BackgroundReleaser() : thread_([this] { Run(); }) {}
  ~BackgroundReleaser() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  BackgroundReleaser(const BackgroundReleaser&) = delete;
  BackgroundReleaser& operator=(const BackgroundReleaser&) = delete;

  void Post(std::function<void()> job) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(job));
    }
    wake_.notify_all();
  }

  void Drain() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return queue_.empty() && !busy_; });
  }

 private:
  void Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, and everything ran
      std::function<void()> job = std::move(queue_.front());
      queue_.pop_front();
      busy_ = true;
      lock.unlock();
      job();
      job = nullptr;
      lock.lock();
      busy_ = false;
      if (queue_.empty()) idle_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> queue_;
  bool busy_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

BackgroundReleaser& Releaser() {
  // Made first, so it is destroyed after the releaser's last job ran.
  HeapSegments();
  static BackgroundReleaser releaser;
  return releaser;
}

}  // namespace

SampleSegmentSource& HeapSegments() {
  static HeapSegmentSource source;
  return source;
}

void ReleaseInBackground(std::function<void()> release) {
  Releaser().Post(std::move(release));
}

void WaitForBackgroundReleases() {
  Releaser().Drain();
}

}  // namespace quorvel
