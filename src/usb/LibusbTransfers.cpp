#include "usb/LibusbTransfers.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>

namespace quorvel::usb_io {
namespace {

using namespace std::chrono_literals;

// How long a transfer may outlive its own libusb timeout before it is cancelled by hand, and how
// long a cancelled one may take to come back before it is abandoned to its callback.
constexpr auto kCompletionGrace = 500ms;
constexpr auto kCancelGrace = 1000ms;

UsbResult FromLibusbError(int error) {
  switch (error) {
    case LIBUSB_SUCCESS:
      return UsbResult::Ok;
    case LIBUSB_ERROR_TIMEOUT:
      return UsbResult::Timeout;
    case LIBUSB_ERROR_NO_DEVICE:
      return UsbResult::DeviceGone;
    case LIBUSB_ERROR_PIPE:
      return UsbResult::Stall;
    case LIBUSB_ERROR_NOT_SUPPORTED:
      return UsbResult::NotSupported;
    case LIBUSB_ERROR_ACCESS:
      return UsbResult::AccessDenied;
    case LIBUSB_ERROR_NOT_FOUND:
      return UsbResult::NotFound;
    default:
      return UsbResult::Io;
  }
}

UsbResult FromTransferStatus(libusb_transfer_status status) {
  switch (status) {
    case LIBUSB_TRANSFER_COMPLETED:
      return UsbResult::Ok;
    case LIBUSB_TRANSFER_TIMED_OUT:
    case LIBUSB_TRANSFER_CANCELLED:
      return UsbResult::Timeout;
    case LIBUSB_TRANSFER_STALL:
      return UsbResult::Stall;
    case LIBUSB_TRANSFER_NO_DEVICE:
      return UsbResult::DeviceGone;
    default:
      return UsbResult::Io;
  }
}

// An opened device handle with its claimed interface. A transfer that its waiter gave up on holds
// it too, so the handle is closed only once libusb has handed that transfer back (if ever), never
// while libusb may still call back into it.
class HandleOwner {
 public:
  HandleOwner(Context& context, libusb_device_handle* handle, int interfaceNumber)
      : context_(context), handle_(handle), interface_(interfaceNumber) {}
  ~HandleOwner() {
    libusb_release_interface(handle_, interface_);
    libusb_close(handle_);
  }
  HandleOwner(const HandleOwner&) = delete;
  HandleOwner& operator=(const HandleOwner&) = delete;
  Context& context() const { return context_; }

 private:
  Context& context_;  // outlives every handle: its event thread completes their transfers
  libusb_device_handle* handle_;
  int interface_;
};

// One asynchronous transfer in flight. It owns its buffer, so a waiter that gives up on a transfer
// that never comes back (a broken device) can return: the callback then frees what is left.
struct Pending {
  explicit Pending(std::size_t bufferSize) : buffer(bufferSize) {}
  ~Pending() {
    if (transfer) libusb_free_transfer(transfer);
  }
  Pending(const Pending&) = delete;
  Pending& operator=(const Pending&) = delete;

  libusb_transfer* transfer = nullptr;
  std::vector<std::uint8_t> buffer;
  std::mutex mutex;  // guards done and self
  std::condition_variable cv;
  bool done = false;
  std::shared_ptr<Pending> self;  // keeps this alive while libusb holds the transfer
  // Set when its waiter gave up: keeps the handle open until libusb hands the transfer back.
  std::shared_ptr<HandleOwner> handle;

  static void LIBUSB_CALL OnComplete(libusb_transfer* t) {
    auto* p = static_cast<Pending*>(t->user_data);
    std::shared_ptr<Pending> keep;
    {
      std::lock_guard lock(p->mutex);
      keep = std::move(p->self);
      if (p->handle) p->handle->context().CloseLater(std::move(p->handle));
      p->done = true;
    }
    p->cv.notify_all();
  }
};

class LibusbDevice final : public UsbDevice {
 public:
  LibusbDevice(std::shared_ptr<Context> context, libusb_device_handle* handle, int interfaceNumber,
               std::vector<PipeInfo> pipes, std::uint8_t speed)
      : context_(std::move(context)),
        owner_(std::make_shared<HandleOwner>(*context_, handle, interfaceNumber)),
        handle_(handle),
        pipes_(std::move(pipes)),
        speed_(speed) {}

  ~LibusbDevice() override {
    CancelPendingReads();
    int abandoned;
    {
      std::unique_lock lock(mutex_);
      idle_.wait_for(lock, kCancelGrace, [&] { return inFlight_ == 0; });
      abandoned = inFlight_;
    }
    // A transfer that never came back still points at the handle: it stays open (through the
    // transfer's share of owner_) until libusb hands the transfer back, if ever. Standard error is
    // the program's log.
    if (abandoned > 0)
      std::fprintf(stderr,
                   "quorvel: %d USB transfer(s) did not come back; the device handle is kept "
                   "open until they do\n",
                   abandoned);
  }
  LibusbDevice(const LibusbDevice&) = delete;
  LibusbDevice& operator=(const LibusbDevice&) = delete;

  std::uint8_t DeviceSpeed() const override { return speed_; }
  std::vector<PipeInfo> Pipes() const override { return pipes_; }

  UsbTransfer ReadPipe(std::uint8_t pipeId, std::span<std::uint8_t> buffer,
                       std::chrono::milliseconds timeout) override {
    {
      std::lock_guard lock(mutex_);
      if (cancelRequested_) {  // a cancel that came while no read was in flight
        cancelRequested_ = false;
        return {UsbResult::Timeout, 0};
      }
    }
    return Run(TransferTypeOf(pipeId), static_cast<std::uint8_t>(pipeId | LIBUSB_ENDPOINT_IN),
               buffer, {}, timeout, true);
  }

  UsbTransfer WritePipe(std::uint8_t pipeId, std::span<const std::uint8_t> data,
                        std::chrono::milliseconds timeout) override {
    return Run(TransferTypeOf(pipeId), static_cast<std::uint8_t>(pipeId & ~LIBUSB_ENDPOINT_IN), {},
               data, timeout, false);
  }

  // libusb keeps no data of its own between reads, so there is nothing to discard.
  UsbResult FlushPipe(std::uint8_t) override {
    return gone_.load(std::memory_order_acquire) ? UsbResult::DeviceGone : UsbResult::Ok;
  }

  UsbTransfer ControlTransfer(const UsbSetupPacket& setup, std::span<std::uint8_t> data,
                              std::chrono::milliseconds timeout) override {
    const std::uint16_t length =
        static_cast<std::uint16_t>(std::min<std::size_t>(setup.wLength, data.size()));
    auto p = std::make_shared<Pending>(LIBUSB_CONTROL_SETUP_SIZE + length);
    libusb_fill_control_setup(p->buffer.data(), setup.bmRequestType, setup.bRequest, setup.wValue,
                              setup.wIndex, length);
    const bool in = (setup.bmRequestType & LIBUSB_ENDPOINT_IN) != 0;
    if (!in) std::copy_n(data.begin(), length, p->buffer.begin() + LIBUSB_CONTROL_SETUP_SIZE);
    UsbTransfer result = Submit(p, timeout, false, [&](libusb_transfer* t) {
      libusb_fill_control_transfer(t, handle_, p->buffer.data(), &Pending::OnComplete, p.get(),
                                   LibusbTimeout(timeout));
    });
    if (in && result.transferred > 0)
      std::copy_n(p->buffer.begin() + LIBUSB_CONTROL_SETUP_SIZE, result.transferred, data.begin());
    return result;
  }

  void CancelPendingReads() override {
    std::lock_guard lock(mutex_);
    if (reads_.empty()) {
      cancelRequested_ = true;
      return;
    }
    for (auto& p : reads_) libusb_cancel_transfer(p->transfer);
  }

 private:
  static unsigned LibusbTimeout(std::chrono::milliseconds timeout) {
    return timeout.count() <= 0 ? 0u : static_cast<unsigned>(timeout.count());  // 0: none
  }

  unsigned char TransferTypeOf(std::uint8_t pipeId) const {
    for (const auto& p : pipes_)
      if ((p.pipeId & 0x7F) == (pipeId & 0x7F) && p.isIn() == ((pipeId & 0x80) != 0))
        return p.type == PipeType::Bulk ? LIBUSB_TRANSFER_TYPE_BULK
                                        : LIBUSB_TRANSFER_TYPE_INTERRUPT;
    return LIBUSB_TRANSFER_TYPE_INTERRUPT;
  }

  UsbTransfer Run(unsigned char type, std::uint8_t endpoint, std::span<std::uint8_t> in,
                  std::span<const std::uint8_t> out, std::chrono::milliseconds timeout,
                  bool isRead) {
    auto p = std::make_shared<Pending>(isRead ? in.size() : out.size());
    if (!isRead) std::copy(out.begin(), out.end(), p->buffer.begin());
    UsbTransfer result = Submit(p, timeout, isRead, [&](libusb_transfer* t) {
      libusb_fill_bulk_transfer(t, handle_, endpoint, p->buffer.data(),
                                static_cast<int>(p->buffer.size()), &Pending::OnComplete, p.get(),
                                LibusbTimeout(timeout));
      t->type = type;  // interrupt and bulk URBs differ only in their type
    });
    if (isRead && result.transferred > 0)
      std::copy_n(p->buffer.begin(), result.transferred, in.begin());
    // WinUSB's AUTO_CLEAR_STALL: the pipe works again for the next transfer.
    if (result.result == UsbResult::Stall) libusb_clear_halt(handle_, endpoint);
    return result;
  }

  template <typename Fill>
  UsbTransfer Submit(const std::shared_ptr<Pending>& p, std::chrono::milliseconds timeout,
                     bool isRead, Fill fill) {
    if (gone_.load(std::memory_order_acquire)) return {UsbResult::DeviceGone, 0};
    p->transfer = libusb_alloc_transfer(0);
    if (!p->transfer) return {UsbResult::Io, 0};
    fill(p->transfer);
    {
      std::lock_guard lock(mutex_);
      p->self = p;
      const int r = libusb_submit_transfer(p->transfer);
      if (r != LIBUSB_SUCCESS) {
        p->self.reset();
        return {Note(FromLibusbError(r)), 0};
      }
      ++inFlight_;
      if (isRead) reads_.push_back(p);
    }
    const bool completed = Await(*p, timeout);
    {
      std::lock_guard lock(mutex_);
      if (isRead) std::erase(reads_, p);
      // An abandoned transfer is still libusb's: it stays counted, so the destructor knows.
      if (completed) --inFlight_;
    }
    idle_.notify_all();
    if (!completed) return {UsbResult::Io, 0};  // abandoned to its callback
    UsbResult result = Note(FromTransferStatus(p->transfer->status));
    const auto transferred = static_cast<std::size_t>(std::max(0, p->transfer->actual_length));
    // A packet that arrived while its read timed out or was cancelled is data, not a timeout:
    // reported as a timeout the caller would drop it.
    if (isRead && transferred > 0 && result == UsbResult::Timeout) result = UsbResult::Ok;
    return {result, transferred};
  }

  // Waits for the callback; a transfer that outlives its timeout is cancelled and waited for a
  // little longer. False when it never came back.
  bool Await(Pending& p, std::chrono::milliseconds timeout) {
    std::unique_lock lock(p.mutex);
    const auto done = [&] { return p.done; };
    if (timeout.count() <= 0) {
      p.cv.wait(lock, done);
      return true;
    }
    if (p.cv.wait_for(lock, timeout + kCompletionGrace, done)) return true;
    lock.unlock();
    libusb_cancel_transfer(p.transfer);
    lock.lock();
    if (p.cv.wait_for(lock, kCancelGrace, done)) return true;
    p.handle = owner_;
    return false;
  }

  UsbResult Note(UsbResult r) {
    if (r == UsbResult::DeviceGone) gone_.store(true, std::memory_order_release);
    return r;
  }

  std::shared_ptr<Context> context_;  // outlives the handle
  std::shared_ptr<HandleOwner> owner_;
  libusb_device_handle* const handle_;  // owner_'s
  const std::vector<PipeInfo> pipes_;
  const std::uint8_t speed_;
  std::atomic<bool> gone_{false};

  std::mutex mutex_;  // guards reads_, inFlight_, cancelRequested_
  std::condition_variable idle_;
  std::vector<std::shared_ptr<Pending>> reads_;
  int inFlight_ = 0;
  bool cancelRequested_ = false;
};

}  // namespace

std::unique_ptr<UsbDevice> MakeLibusbDevice(std::shared_ptr<Context> context,
                                            libusb_device_handle* handle, int interfaceNumber,
                                            std::vector<PipeInfo> pipes, std::uint8_t speed) {
  return std::make_unique<LibusbDevice>(std::move(context), handle, interfaceNumber,
                                        std::move(pipes), speed);
}

}  // namespace quorvel::usb_io
