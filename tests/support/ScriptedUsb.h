// A scripted UsbDevice/UsbBackend for tests: IN packets and results are queued by the test, OUT
// transfers are recorded. Safe to script from the test's thread while a reader thread reads.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "link/UsbBackend.h"
#include "protocol/DeviceMessage.h"
#include "time/Clock.h"

namespace quorvel::testing {

class ScriptedUsbDevice : public UsbDevice {
 public:
  struct InItem {
    UsbResult result = UsbResult::Ok;
    std::vector<std::uint8_t> bytes;
  };

  ScriptedUsbDevice() {
    pipes_ = {{0x81, PipeType::Interrupt, 64}, {0x01, PipeType::Interrupt, 64}};
  }

  // --- scripting ---
  void SetPipes(std::vector<PipeInfo> pipes) {
    std::lock_guard lock(mutex_);
    pipes_ = std::move(pipes);
  }
  // When set, ReadPipe waits up to its timeout for a packet instead of returning Timeout at once.
  void SetBlockingReads(bool on) {
    std::lock_guard lock(mutex_);
    blocking_ = on;
  }
  // A read that times out lets this clock run on by the timeout, as a real read would take it.
  void SetClock(ManualClock* clock) {
    std::lock_guard lock(mutex_);
    clock_ = clock;
  }
  void QueueBytes(std::vector<std::uint8_t> bytes) { Push({UsbResult::Ok, std::move(bytes)}); }
  void QueueWords(std::initializer_list<std::uint16_t> words) {
    std::vector<std::uint16_t> w(words);
    std::vector<std::uint8_t> b(2 * w.size());
    WordsToBytes(w, b.data());
    QueueBytes(std::move(b));
  }
  void QueueMessage(const DeviceMessage& m) {
    auto b = m.bytes();
    QueueBytes({b.begin(), b.begin() + 2 * m.length()});
  }
  void QueueResult(UsbResult r) { Push({r, {}}); }
  // Every read from now on fails with DeviceGone.
  void Unplug() {
    std::lock_guard lock(mutex_);
    gone_ = true;
    cv_.notify_all();
  }
  // Called for every OUT transfer after it is recorded (e.g. to answer the ConnectRequest).
  void OnWrite(std::function<void(ScriptedUsbDevice&, std::span<const std::uint8_t>)> f) {
    std::lock_guard lock(mutex_);
    onWrite_ = std::move(f);
  }

  // --- inspection ---
  std::vector<std::vector<std::uint8_t>> Writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
  }
  // All OUT bytes as words, in order.
  std::vector<std::uint16_t> WrittenWords() const {
    std::lock_guard lock(mutex_);
    std::vector<std::uint16_t> words;
    for (const auto& w : writes_)
      for (std::size_t i = 0; i + 1 < w.size(); i += 2)
        words.push_back(static_cast<std::uint16_t>(w[i] | (w[i + 1] << 8)));
    return words;
  }
  void ClearWrites() {
    std::lock_guard lock(mutex_);
    writes_.clear();
  }
  int reads() const { return reads_; }
  bool queueEmpty() const {
    std::lock_guard lock(mutex_);
    return in_.empty();
  }

  // --- UsbDevice ---
  std::uint8_t DeviceSpeed() const override { return 2; }
  std::vector<PipeInfo> Pipes() const override {
    std::lock_guard lock(mutex_);
    return pipes_;
  }

  UsbTransfer ReadPipe(std::uint8_t, std::span<std::uint8_t> buffer,
                       std::chrono::milliseconds timeout) override {
    std::unique_lock lock(mutex_);
    ++reads_;
    if (blocking_) cv_.wait_for(lock, timeout, [&] { return gone_ || cancelled_ || !in_.empty(); });
    cancelled_ = false;
    if (gone_) return {UsbResult::DeviceGone, 0};
    if (in_.empty()) {
      if (clock_ != nullptr) clock_->Advance(static_cast<std::uint64_t>(timeout.count()));
      return {UsbResult::Timeout, 0};
    }
    InItem item = std::move(in_.front());
    in_.pop_front();
    const std::size_t n = std::min(item.bytes.size(), buffer.size());
    std::copy_n(item.bytes.begin(), n, buffer.begin());
    return {item.result, n};
  }

  UsbTransfer WritePipe(std::uint8_t, std::span<const std::uint8_t> data,
                        std::chrono::milliseconds) override {
    std::function<void(ScriptedUsbDevice&, std::span<const std::uint8_t>)> onWrite;
    {
      std::lock_guard lock(mutex_);
      if (gone_) return {UsbResult::DeviceGone, 0};
      writes_.emplace_back(data.begin(), data.end());
      onWrite = onWrite_;
    }
    // Outside the lock: the answer is queued through the same device.
    if (onWrite) onWrite(*this, data);
    return {UsbResult::Ok, data.size()};
  }
  UsbResult FlushPipe(std::uint8_t) override { return UsbResult::Ok; }
  UsbTransfer ControlTransfer(const UsbSetupPacket&, std::span<std::uint8_t>,
                              std::chrono::milliseconds) override {
    std::lock_guard lock(mutex_);
    ++controls_;
    return {gone_ ? UsbResult::DeviceGone : UsbResult::NotSupported, 0};
  }
  int controls() const {
    std::lock_guard lock(mutex_);
    return controls_;
  }
  void CancelPendingReads() override {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    cv_.notify_all();
  }

 private:
  void Push(InItem item) {
    std::lock_guard lock(mutex_);
    in_.push_back(std::move(item));
    cv_.notify_all();
  }

  mutable std::mutex mutex_;  // guards everything below
  std::condition_variable cv_;
  std::deque<InItem> in_;
  std::vector<std::vector<std::uint8_t>> writes_;
  std::vector<PipeInfo> pipes_;
  std::function<void(ScriptedUsbDevice&, std::span<const std::uint8_t>)> onWrite_;
  ManualClock* clock_ = nullptr;
  bool blocking_ = false;
  bool gone_ = false;
  bool cancelled_ = false;
  int controls_ = 0;
  std::atomic<int> reads_{0};
};

// Hands out devices that the test placed; a device is handed out once per Place.
class ScriptedUsbBackend : public UsbBackend {
 public:
  void Place(UsbInterface which, std::shared_ptr<ScriptedUsbDevice> device) {
    std::lock_guard lock(mutex_);
    present_[which] = std::move(device);
  }
  void Remove(UsbInterface which) {
    std::lock_guard lock(mutex_);
    present_.erase(which);
  }
  void DenyAccess(bool deny) {
    std::lock_guard lock(mutex_);
    deny_ = deny;
  }
  // Every open of a present device reports it as held by another program.
  void Busy(bool busy) {
    std::lock_guard lock(mutex_);
    busy_ = busy;
  }
  std::vector<UsbInterface> OpenCalls() const {
    std::lock_guard lock(mutex_);
    return openCalls_;
  }

  UsbOpenResult Open(UsbInterface which) override {
    std::lock_guard lock(mutex_);
    openCalls_.push_back(which);
    auto it = present_.find(which);
    if (it == present_.end()) return {};
    if (deny_) return {nullptr, UsbResult::AccessDenied, "access denied", {}, {}};
    if (busy_) return {nullptr, UsbResult::Busy, "busy", {}, {}};
    return {std::make_unique<Handle>(it->second), UsbResult::Ok, {}, {}, {}};
  }

 private:
  // Forwards to a shared device so the test keeps its handle after the link frees its own.
  class Handle : public UsbDevice {
   public:
    explicit Handle(std::shared_ptr<ScriptedUsbDevice> d) : d_(std::move(d)) {}
    std::uint8_t DeviceSpeed() const override { return d_->DeviceSpeed(); }
    std::vector<PipeInfo> Pipes() const override { return d_->Pipes(); }
    UsbTransfer ReadPipe(std::uint8_t p, std::span<std::uint8_t> b,
                         std::chrono::milliseconds t) override {
      return d_->ReadPipe(p, b, t);
    }
    UsbTransfer WritePipe(std::uint8_t p, std::span<const std::uint8_t> b,
                          std::chrono::milliseconds t) override {
      return d_->WritePipe(p, b, t);
    }
    UsbResult FlushPipe(std::uint8_t p) override { return d_->FlushPipe(p); }
    UsbTransfer ControlTransfer(const UsbSetupPacket& s, std::span<std::uint8_t> b,
                                std::chrono::milliseconds t) override {
      return d_->ControlTransfer(s, b, t);
    }
    void CancelPendingReads() override { d_->CancelPendingReads(); }

   private:
    std::shared_ptr<ScriptedUsbDevice> d_;
  };

  mutable std::mutex mutex_;  // guards everything below
  std::map<UsbInterface, std::shared_ptr<ScriptedUsbDevice>> present_;
  std::vector<UsbInterface> openCalls_;
  bool deny_ = false;
  bool busy_ = false;
};

}  // namespace quorvel::testing
