#include "usb/LibusbBackend.h"

#include <libusb.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <list>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

#include "link/MsOsDescriptors.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;

// Requests and codes of USB 2.0 chapter 9 and the DFU 1.1 class.
constexpr std::uint8_t kVendorClass = 0xFF;
constexpr std::uint8_t kDfuClass = 0xFE, kDfuSubclass = 0x01, kDfuModeProtocol = 0x02;
constexpr std::uint16_t kFirstUsbWithBos = 0x0201;
constexpr std::uint8_t kVendorDeviceIn = 0xC0;     // vendor request, device recipient, IN
constexpr std::uint8_t kVendorInterfaceIn = 0xC1;  // vendor request, interface recipient, IN
constexpr std::size_t kBosHeaderLength = 5;
constexpr std::size_t kOsStringLength = 0x12;
// Windows caps MS OS feature descriptors at 4 KiB; a longer one is refused, not truncated.
constexpr std::size_t kMaxOsFeatureLength = 4096;
constexpr unsigned kDescriptorTimeoutMs = 500;
// How long a poll waits for the descriptors of a device it has not asked before: a device of ours
// answers in a few milliseconds; any other is looked at again by a later poll.
constexpr auto kProbeWait = std::chrono::milliseconds(20);
// A device whose descriptor requests timed out is asked again, at most this often per
// enumeration, and not before this pause.
constexpr int kProbeAttempts = 3;
constexpr auto kProbeRetryPause = std::chrono::milliseconds(1000);

// How long a transfer may outlive its own libusb timeout before it is cancelled by hand, and how
// long a cancelled one may take to come back before it is abandoned to its callback.
constexpr auto kCompletionGrace = 500ms;
constexpr auto kCancelGrace = 1000ms;
// How often the event thread looks at its stop flag (it is also woken explicitly).
constexpr long kEventSliceUs = 100'000;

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

struct InterfaceChoice {
  int number = -1;
  std::vector<PipeInfo> pipes;
  bool usable = true;  // false: an endpoint type the link cannot use (isochronous)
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

std::uint8_t SpeedCode(libusb_device* dev) {
  // WinUSB's DEVICE_SPEED: 1 low, 2 full, 3 high (and faster).
  switch (libusb_get_device_speed(dev)) {
    case LIBUSB_SPEED_LOW:
      return 1;
    case LIBUSB_SPEED_FULL:
      return 2;
    case LIBUSB_SPEED_UNKNOWN:
      return 0;
    default:
      return 3;
  }
}

struct ConfigDeleter {
  void operator()(libusb_config_descriptor* c) const { libusb_free_config_descriptor(c); }
};
using ConfigPtr = std::unique_ptr<libusb_config_descriptor, ConfigDeleter>;

ConfigPtr ReadConfig(libusb_device* dev) {
  libusb_config_descriptor* c = nullptr;
  if (libusb_get_active_config_descriptor(dev, &c) == LIBUSB_SUCCESS) return ConfigPtr(c);
  if (libusb_get_config_descriptor(dev, 0, &c) == LIBUSB_SUCCESS) return ConfigPtr(c);
  return nullptr;
}

const libusb_interface_descriptor* AltZero(const libusb_config_descriptor& c, int number) {
  for (int i = 0; i < c.bNumInterfaces; ++i) {
    const libusb_interface& itf = c.interface[i];
    for (int a = 0; a < itf.num_altsetting; ++a)
      if (itf.altsetting[a].bInterfaceNumber == number && itf.altsetting[a].bAlternateSetting == 0)
        return &itf.altsetting[a];
  }
  return nullptr;
}

bool IsWanted(const libusb_interface_descriptor& d, UsbInterface which) {
  if (which == UsbInterface::Bootloader)
    return d.bInterfaceClass == kDfuClass && d.bInterfaceSubClass == kDfuSubclass &&
           d.bInterfaceProtocol == kDfuModeProtocol;
  return d.bInterfaceClass == kVendorClass;
}

// Interface numbers (alternate setting 0) of the kind the mode looks for, in descriptor order.
std::vector<int> Candidates(const libusb_config_descriptor& c, UsbInterface which) {
  std::vector<int> numbers;
  for (int i = 0; i < c.bNumInterfaces; ++i) {
    const libusb_interface& itf = c.interface[i];
    for (int a = 0; a < itf.num_altsetting; ++a) {
      const auto& d = itf.altsetting[a];
      if (d.bAlternateSetting == 0 && IsWanted(d, which)) numbers.push_back(d.bInterfaceNumber);
    }
  }
  return numbers;
}

InterfaceChoice Describe(const libusb_config_descriptor& c, int number) {
  InterfaceChoice choice;
  choice.number = number;
  const auto* d = AltZero(c, number);
  if (!d) {
    choice.usable = false;
    return choice;
  }
  for (int e = 0; e < d->bNumEndpoints; ++e) {
    const auto& ep = d->endpoint[e];
    const auto type = static_cast<PipeType>(ep.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK);
    if (type != PipeType::Bulk && type != PipeType::Interrupt) choice.usable = false;
    choice.pipes.push_back({ep.bEndpointAddress, type, ep.wMaxPacketSize});
  }
  return choice;
}

// 'unanswered' (when given) is set when the request timed out: the device said nothing, which is
// not the same as saying "no".
std::optional<std::vector<std::uint8_t>> ControlIn(libusb_device_handle* h, std::uint8_t type,
                                                   std::uint8_t request, std::uint16_t value,
                                                   std::uint16_t index, std::size_t length,
                                                   bool* unanswered = nullptr) {
  std::vector<std::uint8_t> buffer(length);
  const int n = libusb_control_transfer(h, type, request, value, index, buffer.data(),
                                        static_cast<std::uint16_t>(length), kDescriptorTimeoutMs);
  if (n == LIBUSB_ERROR_TIMEOUT && unanswered != nullptr) *unanswered = true;
  if (n < 0) return std::nullopt;
  buffer.resize(static_cast<std::size_t>(n));
  return buffer;
}

std::vector<msos::InterfaceGuid> ReadMsOs20(libusb_device_handle* h, bool* unanswered = nullptr) {
  std::vector<msos::InterfaceGuid> guids;
  const auto head = ControlIn(h, LIBUSB_ENDPOINT_IN, LIBUSB_REQUEST_GET_DESCRIPTOR,
                              LIBUSB_DT_BOS << 8, 0, kBosHeaderLength, unanswered);
  if (!head || head->size() < kBosHeaderLength) return guids;
  const std::size_t total = (*head)[2] | ((*head)[3] << 8);
  const auto bos = ControlIn(h, LIBUSB_ENDPOINT_IN, LIBUSB_REQUEST_GET_DESCRIPTOR,
                             LIBUSB_DT_BOS << 8, 0, std::max(total, kBosHeaderLength), unanswered);
  if (!bos) return guids;
  const auto info = msos::FindMsOs20Platform(*bos);
  if (!info) return guids;
  const auto set = ControlIn(h, kVendorDeviceIn, info->vendorCode, 0, msos::kMsOs20DescriptorIndex,
                             info->totalLength, unanswered);
  if (set) msos::ParseMsOs20DescriptorSet(*set, guids);
  return guids;
}

std::vector<msos::InterfaceGuid> ReadMsOs10(libusb_device_handle* h,
                                            const std::vector<int>& interfaces,
                                            bool* unanswered = nullptr) {
  std::vector<msos::InterfaceGuid> guids;
  const auto os =
      ControlIn(h, LIBUSB_ENDPOINT_IN, LIBUSB_REQUEST_GET_DESCRIPTOR,
                (LIBUSB_DT_STRING << 8) | msos::kMsOs10StringIndex, 0, kOsStringLength, unanswered);
  const auto vendorCode = os ? msos::ParseMsOs10String(*os) : std::nullopt;
  if (!vendorCode) return guids;
  for (int number : interfaces) {
    // As Windows asks: the header first, then the length it announces.
    const auto wValue = static_cast<std::uint16_t>(number << 8);
    const auto head =
        ControlIn(h, kVendorInterfaceIn, *vendorCode, wValue, msos::kMsOs10ExtendedPropertiesIndex,
                  msos::kMsOs10ExtendedPropertiesHeaderLength, unanswered);
    const auto length = head ? msos::MsOs10ExtendedPropertiesLength(*head) : std::nullopt;
    if (!length || *length > kMaxOsFeatureLength) continue;
    const auto all = ControlIn(h, kVendorInterfaceIn, *vendorCode, wValue,
                               msos::kMsOs10ExtendedPropertiesIndex, *length, unanswered);
    if (all) msos::ParseMsOs10ExtendedProperties(*all, number, guids);
  }
  return guids;
}

// The interface the wanted GUID is announced for, or -1.
int InterfaceForGuid(const std::vector<msos::InterfaceGuid>& guids, const char* wanted,
                     const std::vector<int>& candidates, const libusb_config_descriptor& c,
                     UsbInterface which) {
  for (const auto& g : guids) {
    if (!msos::GuidEquals(g.guid, wanted)) continue;
    if (g.firstInterface == msos::kWholeDevice) return candidates.front();
    const auto* d = AltZero(c, g.firstInterface);
    if (d && (which == UsbInterface::Application || IsWanted(*d, which))) return g.firstInterface;
  }
  return -1;
}

struct DeviceListDeleter {
  void operator()(libusb_device** list) const { libusb_free_device_list(list, 1); }
};

struct HandleCloser {
  void operator()(libusb_device_handle* h) const { libusb_close(h); }
};
using HandlePtr = std::unique_ptr<libusb_device_handle, HandleCloser>;

std::string PortPathOf(libusb_device* dev) {
  constexpr int kMaxTiers = 7;  // USB allows five hubs between the root and a device
  std::uint8_t ports[kMaxTiers];
  const int n = libusb_get_port_numbers(dev, ports, kMaxTiers);
  std::string path = std::to_string(libusb_get_bus_number(dev));
  for (int i = 0; i < n; ++i) path += (i == 0 ? "-" : ".") + std::to_string(ports[i]);
  return path;
}

std::string ReadSerial(libusb_device* dev, std::uint8_t index) {
  if (index == 0) return {};
  libusb_device_handle* h = nullptr;
  if (libusb_open(dev, &h) != LIBUSB_SUCCESS) return {};
  unsigned char text[256];
  const int n = libusb_get_string_descriptor_ascii(h, index, text, sizeof text);
  libusb_close(h);
  return n > 0 ? std::string(reinterpret_cast<const char*>(text), std::size_t(n)) : std::string();
}

// Identifies one enumeration of one device: a replug gets a new address.
using DeviceKey = std::tuple<std::uint8_t, std::uint8_t, std::uint16_t, std::uint16_t>;

}  // namespace

struct LibusbBackend::Impl {
  std::shared_ptr<Context> context = std::make_shared<Context>();
  std::optional<UsbVidPid> applicationId;
  std::optional<UsbVidPid> bootloaderId;
  std::string portPath;  // read and written only by the thread that calls Open

  // What a device's Microsoft OS descriptors named, asked once per enumeration (a replug gets a new
  // address) on a thread of its own: a device that is not ours may take its time over each request
  // or never answer, and a poll must not wait for it.
  // A device that let a request time out said nothing, which is not "not ours": a busy host (or
  // a bus busy with another device's erase) can make a device of ours miss the descriptor timeout
  // just after it re-enumerated. Such a probe is asked again by a later poll, after a pause and a
  // few times at most, so that a device that never answers costs little.
  struct Probe {
    bool done = false;
    std::vector<msos::InterfaceGuid> guids;  // empty: none named (or the device did not answer)
    bool unanswered = false;                 // done, but a request timed out
    int attempts = 0;
    std::chrono::steady_clock::time_point retryAt;
  };
  struct Worker {
    std::thread thread;
    bool finished = false;
  };
  std::mutex probeMutex;  // guards probes and workers' finished flags
  std::condition_variable probed;
  std::map<DeviceKey, Probe> probes;
  std::list<Worker> workers;  // UI thread (the poll's caller) only, apart from 'finished'

  ~Impl() {
    for (Worker& w : workers) w.thread.join();
  }

  static DeviceKey KeyOf(libusb_device* dev, const libusb_device_descriptor& dd) {
    return {libusb_get_bus_number(dev), libusb_get_device_address(dev), dd.idVendor, dd.idProduct};
  }

  void StartProbe(libusb_device* dev, const libusb_device_descriptor& dd,
                  std::vector<int> interfaces) {
    const DeviceKey key = KeyOf(dev, dd);
    {
      std::lock_guard lock(probeMutex);
      auto [it, fresh] = probes.try_emplace(key);
      Probe& p = it->second;
      if (!fresh) {
        // Answered, or being asked; one that timed out is asked again when its pause is over.
        if (!p.done || !p.unanswered || p.attempts >= kProbeAttempts ||
            std::chrono::steady_clock::now() < p.retryAt)
          return;
        p.done = false;
        p.unanswered = false;
        p.guids.clear();
      }
      ++p.attempts;
    }
    libusb_ref_device(dev);
    Worker& worker = workers.emplace_back();
    const std::uint16_t bcdUSB = dd.bcdUSB;
    worker.thread =
        std::thread([this, dev, key, bcdUSB, interfaces = std::move(interfaces), &worker] {
          std::vector<msos::InterfaceGuid> guids;
          bool unanswered = false;
          libusb_device_handle* h = nullptr;
          if (libusb_open(dev, &h) == LIBUSB_SUCCESS) {
            HandlePtr handle(h);
            // Only a device of USB 2.01 or later may have a BOS; older ones can choke on the
            // request.
            if (bcdUSB >= kFirstUsbWithBos) guids = ReadMsOs20(h, &unanswered);
            if (guids.empty()) guids = ReadMsOs10(h, interfaces, &unanswered);
          }
          libusb_unref_device(dev);
          {
            std::lock_guard lock(probeMutex);
            if (auto it = probes.find(key); it != probes.end()) {
              it->second.done = true;
              it->second.unanswered = unanswered && guids.empty();
              it->second.retryAt = std::chrono::steady_clock::now() + kProbeRetryPause;
              it->second.guids = std::move(guids);
            }
            worker.finished = true;
          }
          probed.notify_all();
        });
  }

  // The probe's answer, waiting for it until 'deadline'; nothing while it is still being asked.
  std::optional<std::vector<msos::InterfaceGuid>> ProbeAnswer(
      const DeviceKey& key, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(probeMutex);
    const auto answered = [&] {
      const auto it = probes.find(key);
      return it != probes.end() && it->second.done;
    };
    if (!probed.wait_until(lock, deadline, answered)) return std::nullopt;
    return probes.find(key)->second.guids;
  }

  bool AwaitProbes(std::chrono::milliseconds timeout) {
    std::unique_lock lock(probeMutex);
    return probed.wait_for(lock, timeout, [&] {
      return std::all_of(probes.begin(), probes.end(), [](const auto& p) { return p.second.done; });
    });
  }

  // Forgets the answers of devices that are gone, and the threads that have finished asking.
  void ForgetAbsent(libusb_device** list, ssize_t count) {
    std::list<Worker> finished;
    {
      std::lock_guard lock(probeMutex);
      std::erase_if(probes, [&](const auto& entry) {
        for (ssize_t i = 0; i < count; ++i)
          if (std::get<0>(entry.first) == libusb_get_bus_number(list[i]) &&
              std::get<1>(entry.first) == libusb_get_device_address(list[i]))
            return false;
        return entry.second.done;  // one still being asked keeps its entry until it answers
      });
      for (auto it = workers.begin(); it != workers.end();) {
        auto next = std::next(it);
        if (it->finished) finished.splice(finished.end(), workers, it);
        it = next;
      }
    }
    for (Worker& w : finished) w.thread.join();
  }

  UsbOpenResult Open(UsbInterface which) {
    if (!context->get()) return {nullptr, UsbResult::NotFound, "USB is not available.", {}};
    const auto deadline = std::chrono::steady_clock::now() + kProbeWait;
    libusb_device** raw = nullptr;
    const ssize_t count = libusb_get_device_list(context->get(), &raw);
    if (count < 0) return {};
    std::unique_ptr<libusb_device*, DeviceListDeleter> list(raw);
    ForgetAbsent(raw, count);

    const auto& fallback = which == UsbInterface::Application ? applicationId : bootloaderId;
    const char* wanted =
        which == UsbInterface::Application ? kApplicationInterfaceGuid : kBootloaderInterfaceGuid;

    // First every device of the kind is asked (in parallel), then the answers are looked at.
    struct Seen {
      libusb_device* dev;
      libusb_device_descriptor dd;
      ConfigPtr config;
      std::vector<int> candidates;
      bool idMatch;
    };
    std::vector<Seen> seen;
    for (ssize_t i = 0; i < count; ++i) {
      libusb_device* dev = raw[i];
      libusb_device_descriptor dd{};
      if (libusb_get_device_descriptor(dev, &dd) != LIBUSB_SUCCESS ||
          dd.bDeviceClass == LIBUSB_CLASS_HUB)
        continue;
      if (!portPath.empty() && PortPathOf(dev) != portPath) continue;
      ConfigPtr config = ReadConfig(dev);
      if (!config) continue;
      auto candidates = Candidates(*config, which);
      if (candidates.empty()) continue;
      const bool idMatch =
          fallback && dd.idVendor == fallback->vendor && dd.idProduct == fallback->product;
      if (!idMatch) {
        // Both kinds of interface, so that one answer serves either mode.
        auto interfaces = Candidates(*config, UsbInterface::Application);
        for (int n : Candidates(*config, UsbInterface::Bootloader)) interfaces.push_back(n);
        StartProbe(dev, dd, std::move(interfaces));
      }
      seen.push_back({dev, dd, std::move(config), std::move(candidates), idMatch});
    }

    UsbOpenResult problem;  // the first matching device we could not open
    for (Seen& d : seen) {
      libusb_device* dev = d.dev;
      const libusb_device_descriptor& dd = d.dd;
      const auto& config = d.config;
      const auto& candidates = d.candidates;
      const bool idMatch = d.idMatch;
      int number = candidates.front();
      if (!idMatch) {
        const auto guids = ProbeAnswer(KeyOf(dev, dd), deadline);
        if (!guids) continue;  // still being asked: a later poll has the answer
        number = InterfaceForGuid(*guids, wanted, candidates, *config, which);
      }
      if (number < 0) continue;
      InterfaceChoice choice = Describe(*config, number);
      if (!choice.usable) continue;

      libusb_device_handle* h = nullptr;
      const int opened = libusb_open(dev, &h);
      if (opened != LIBUSB_SUCCESS) {
        if (opened == LIBUSB_ERROR_ACCESS && idMatch && problem.status == UsbResult::NotFound)
          problem = {nullptr, UsbResult::AccessDenied, kUsbAccessDeniedDetail, {}};
        continue;
      }
      HandlePtr handle(h);

      libusb_set_auto_detach_kernel_driver(h, 1);  // not supported everywhere: fine
      const int claimed = libusb_claim_interface(h, number);
      if (claimed != LIBUSB_SUCCESS) {
        if (problem.status == UsbResult::NotFound) {
          if (claimed == LIBUSB_ERROR_ACCESS)
            problem = {nullptr, UsbResult::AccessDenied, kUsbAccessDeniedDetail, {}};
          else if (claimed == LIBUSB_ERROR_BUSY)
            problem = {nullptr, UsbResult::Busy, kUsbBusyDetail, {}};
        }
        continue;
      }
      auto device = std::make_unique<LibusbDevice>(context, handle.release(), number,
                                                   std::move(choice.pipes), SpeedCode(dev));
      return {std::move(device), UsbResult::Ok, {}, PortPathOf(dev)};
    }
    return problem;
  }
};

std::vector<UsbDeviceEntry> LibusbBackend::List(std::chrono::milliseconds probeWait) {
  std::vector<UsbDeviceEntry> entries;
  Impl& m = *impl_;
  if (!m.context->get()) return entries;
  libusb_device** raw = nullptr;
  const ssize_t count = libusb_get_device_list(m.context->get(), &raw);
  if (count < 0) return entries;
  std::unique_ptr<libusb_device*, DeviceListDeleter> list(raw);
  m.ForgetAbsent(raw, count);

  struct Seen {
    libusb_device* dev;
    libusb_device_descriptor dd;
    ConfigPtr config;
    std::vector<int> application, bootloader;
    bool applicationIdMatch, bootloaderIdMatch;
  };
  const auto matches = [](const std::optional<UsbVidPid>& id, const libusb_device_descriptor& dd) {
    return id && dd.idVendor == id->vendor && dd.idProduct == id->product;
  };
  std::vector<Seen> seen;
  for (ssize_t i = 0; i < count; ++i) {
    libusb_device* dev = raw[i];
    libusb_device_descriptor dd{};
    if (libusb_get_device_descriptor(dev, &dd) != LIBUSB_SUCCESS ||
        dd.bDeviceClass == LIBUSB_CLASS_HUB)
      continue;
    ConfigPtr config = ReadConfig(dev);
    if (!config) continue;
    Seen s{dev,
           dd,
           nullptr,
           Candidates(*config, UsbInterface::Application),
           Candidates(*config, UsbInterface::Bootloader),
           matches(m.applicationId, dd),
           matches(m.bootloaderId, dd)};
    if (s.application.empty() && s.bootloader.empty()) continue;
    if (!s.applicationIdMatch && !s.bootloaderIdMatch) {
      auto interfaces = s.application;
      interfaces.insert(interfaces.end(), s.bootloader.begin(), s.bootloader.end());
      m.StartProbe(dev, dd, std::move(interfaces));
    }
    s.config = std::move(config);
    seen.push_back(std::move(s));
  }

  const auto deadline = std::chrono::steady_clock::now() + probeWait;
  for (Seen& s : seen) {
    std::vector<msos::InterfaceGuid> guids;
    if (!s.applicationIdMatch && !s.bootloaderIdMatch) {
      auto answer = m.ProbeAnswer(Impl::KeyOf(s.dev, s.dd), deadline);
      if (!answer) continue;
      guids = std::move(*answer);
    }
    const auto ours = [&](UsbInterface which) {
      const auto& candidates = which == UsbInterface::Application ? s.application : s.bootloader;
      if (candidates.empty()) return false;
      if (which == UsbInterface::Application ? s.applicationIdMatch : s.bootloaderIdMatch)
        return true;
      const char* wanted =
          which == UsbInterface::Application ? kApplicationInterfaceGuid : kBootloaderInterfaceGuid;
      return InterfaceForGuid(guids, wanted, candidates, *s.config, which) >= 0;
    };
    UsbDeviceEntry entry;
    if (ours(UsbInterface::Application))
      entry.mode = UsbInterface::Application;
    else if (ours(UsbInterface::Bootloader))
      entry.mode = UsbInterface::Bootloader;
    else
      continue;
    entry.portPath = PortPathOf(s.dev);
    entry.vendor = s.dd.idVendor;
    entry.product = s.dd.idProduct;
    entry.serial = ReadSerial(s.dev, s.dd.iSerialNumber);
    entries.push_back(std::move(entry));
  }
  std::sort(entries.begin(), entries.end(), [](const UsbDeviceEntry& a, const UsbDeviceEntry& b) {
    return a.portPath < b.portPath;
  });
  return entries;
}

void LibusbBackend::SelectPort(std::string portPath) {
  impl_->portPath = std::move(portPath);
}

std::optional<UsbInterface> ProbeOurInterface(std::uint8_t bus, std::uint8_t address) {
  libusb_context* ctx = nullptr;
  if (libusb_init(&ctx) != LIBUSB_SUCCESS) return std::nullopt;
  std::optional<UsbInterface> found;
  libusb_device** raw = nullptr;
  const ssize_t count = libusb_get_device_list(ctx, &raw);
  for (ssize_t i = 0; i < count && !found; ++i) {
    libusb_device* dev = raw[i];
    if (libusb_get_bus_number(dev) != bus || libusb_get_device_address(dev) != address) continue;
    libusb_device_descriptor dd{};
    if (libusb_get_device_descriptor(dev, &dd) != LIBUSB_SUCCESS) break;
    ConfigPtr config = ReadConfig(dev);
    if (!config) break;
    auto interfaces = Candidates(*config, UsbInterface::Application);
    for (int n : Candidates(*config, UsbInterface::Bootloader)) interfaces.push_back(n);
    if (interfaces.empty()) break;  // neither kind of interface: asking would be wasted
    libusb_device_handle* h = nullptr;
    if (libusb_open(dev, &h) != LIBUSB_SUCCESS) break;
    HandlePtr handle(h);
    std::vector<msos::InterfaceGuid> guids;
    if (dd.bcdUSB >= kFirstUsbWithBos) guids = ReadMsOs20(h);
    if (guids.empty()) guids = ReadMsOs10(h, interfaces);
    for (const auto& g : guids) {
      if (msos::GuidEquals(g.guid, kApplicationInterfaceGuid)) found = UsbInterface::Application;
      if (!found && msos::GuidEquals(g.guid, kBootloaderInterfaceGuid))
        found = UsbInterface::Bootloader;
    }
    break;
  }
  if (count >= 0) libusb_free_device_list(raw, 1);
  libusb_exit(ctx);
  return found;
}

LibusbBackend::LibusbBackend(LibusbSettings settings) : impl_(std::make_unique<Impl>()) {
  impl_->applicationId = ParseVidPid(settings.applicationId);
  impl_->bootloaderId = ParseVidPid(settings.bootloaderId);
}

LibusbBackend::~LibusbBackend() = default;

bool LibusbBackend::Available() const {
  return impl_->context->get() != nullptr;
}

UsbOpenResult LibusbBackend::Open(UsbInterface which) {
  return impl_->Open(which);
}

bool LibusbBackend::AwaitProbes(std::chrono::milliseconds timeout) {
  return impl_->AwaitProbes(timeout);
}

}  // namespace quorvel
