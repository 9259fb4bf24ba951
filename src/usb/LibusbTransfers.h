// The asynchronous transfer engine under LibusbBackend: the libusb context with the one thread that
// completes the transfers of every open device, and the UsbDevice that runs each pipe read and
// write as an asynchronous transfer its waiter may give up on.
#pragma once

#include <libusb.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "link/UsbBackend.h"

namespace quorvel::usb_io {

// How often the event thread looks at its stop flag (it is also woken explicitly).
inline constexpr long kEventSliceUs = 100'000;

// The libusb context and the one thread that handles its events for every open device.
class Context {
 public:
  Context() {
    if (libusb_init(&ctx_) != LIBUSB_SUCCESS) {
      ctx_ = nullptr;
      return;
    }
    events_ = std::thread([this] {
      while (!stop_.load(std::memory_order_acquire)) {
        timeval slice{0, kEventSliceUs};
        libusb_handle_events_timeout_completed(ctx_, &slice, nullptr);
        CloseLate();
      }
    });
  }
  ~Context() {
    if (!ctx_) return;
    stop_.store(true, std::memory_order_release);
    libusb_interrupt_event_handler(ctx_);
    events_.join();
    CloseLate();
    libusb_exit(ctx_);
  }
  // Takes the share of a handle that an abandoned transfer held: it is dropped (and the handle
  // perhaps closed) after the event handling that completed the transfer has returned, since
  // libusb still uses the handle after a transfer's callback.
  void CloseLater(std::shared_ptr<void> handle) {
    std::lock_guard lock(lateMutex_);
    late_.push_back(std::move(handle));
  }
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  libusb_context* get() const { return ctx_; }

 private:
  void CloseLate() {
    std::vector<std::shared_ptr<void>> late;
    {
      std::lock_guard lock(lateMutex_);
      if (late_.empty()) return;
      late.swap(late_);
    }
    // The shares go here, outside any transfer callback.
  }

  libusb_context* ctx_ = nullptr;
  std::atomic<bool> stop_{false};
  std::thread events_;
  std::mutex lateMutex_;  // guards late_
  std::vector<std::shared_ptr<void>> late_;
};

// The device behind an opened handle whose interface 'interfaceNumber' is claimed; it closes the
// handle once no transfer of it is left with libusb.
std::unique_ptr<UsbDevice> MakeLibusbDevice(std::shared_ptr<Context> context,
                                            libusb_device_handle* handle, int interfaceNumber,
                                            std::vector<PipeInfo> pipes, std::uint8_t speed);

}  // namespace quorvel::usb_io
