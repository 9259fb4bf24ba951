#include "usb/MockUsbBus.h"

#include <dlfcn.h>
#include <linux/capability.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <umockdev.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sim/SimDevice.h"

namespace quorvel::testing {
namespace {

constexpr const char* kPreloadLibrary = "libumockdev-preload.so.0";
constexpr const char* kReexecMarker = "QUORVEL_UNDER_UMOCKDEV";
constexpr int kBusNumber = 1;
constexpr int kFirstAddress = 2;  // 1 is the root hub
constexpr unsigned kSetupLength = 8;
// The node is a regular file, so libusb's poll always reports it ready and it reaps in a loop:
// a short sleep before "nothing yet" keeps that loop from eating a core.
constexpr gulong kIdleReapSleepUs = 1000;
constexpr unsigned kCapabilities = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION |
                                   USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                                   USBDEVFS_CAP_REAP_AFTER_DISCONNECT;

std::string Hex(std::span<const std::uint8_t> bytes) {
  std::string s;
  char b[3];
  for (auto v : bytes) {
    std::snprintf(b, sizeof b, "%02X", v);  // umockdev reads upper case only
    s += b;
  }
  return s;
}

struct DataRef {  // one owned reference to a UMockdevIoctlData
  UMockdevIoctlData* p = nullptr;
  DataRef() = default;
  explicit DataRef(UMockdevIoctlData* d) : p(d) {}
  DataRef(DataRef&& o) noexcept : p(std::exchange(o.p, nullptr)) {}
  DataRef& operator=(DataRef&& o) noexcept {
    std::swap(p, o.p);
    return *this;
  }
  ~DataRef() {
    if (p) g_object_unref(p);
  }
};

struct Urb {
  DataRef urb;     // the client's struct usbdevfs_urb, resolved
  DataRef buffer;  // its data buffer, resolved
  // A control request the device holds while it is busy (a flash erase): answered once it is not.
  bool held = false;
  usbdevfs_urb* get() const { return reinterpret_cast<usbdevfs_urb*>(urb.p->data); }
  std::uint8_t* bytes() const { return buffer.p ? buffer.p->data : nullptr; }
};

constexpr int kInterruptEndpoint = 3;

// The transfer type (bmAttributes & 3) of an endpoint in a configuration descriptor, or -1.
int EndpointType(std::span<const std::uint8_t> configuration, std::uint8_t address) {
  constexpr std::uint8_t kEndpointDescriptor = 0x05;
  for (std::size_t at = 0; at + 2 <= configuration.size() && configuration[at] >= 2;
       at += configuration[at]) {
    if (configuration[at + 1] == kEndpointDescriptor && at + 4 <= configuration.size() &&
        configuration[at + 2] == address)
      return configuration[at + 3] & 0x03;
  }
  return -1;
}

struct ClientState {
  std::uint32_t generation = 0;
  std::deque<Urb> pendingIn;  // waiting for device data, in submit order
  std::deque<Urb> completed;  // ready to be reaped
};

}  // namespace

// One plugged device: its node, its model and the URBs of each client that opened it.
struct Slot {
  MockUsbBus::Impl* bus = nullptr;
  std::shared_ptr<UsbGadget> gadget;
  std::string sysPath;
  std::string devNode;
  UMockdevIoctlBase* handler = nullptr;
  // Reaps that found an interrupt or bulk IN request in flight and nothing to hand back.
  std::atomic<std::uint64_t> waitingReads{0};
  std::mutex mutex;  // guards everything below and the gadget's calls
  bool unplugged = false;
  std::map<UMockdevIoctlClient*, ClientState> clients;
  std::map<unsigned, UMockdevIoctlClient*> claims;  // interface number -> the client holding it

  bool GoneFor(const ClientState& c) const {
    return unplugged || !gadget->Attached() || gadget->Generation() != c.generation;
  }
};

struct MockUsbBus::Impl {
  UMockdevTestbed* testbed = nullptr;
  // Guards slots, nextAddress and the testbed's plug and unplug calls: devices that re-enumerate
  // are plugged from several threads at once. A Slot itself stays where it is.
  std::recursive_mutex mutex;
  std::vector<std::unique_ptr<Slot>> slots;
  int nextAddress = kFirstAddress;
  Slot& At(int port) {
    std::lock_guard lock(mutex);
    return *slots.at(static_cast<std::size_t>(port));
  }
  std::atomic<std::uint64_t> ioctls{0};

  static gboolean OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer user) {
    auto* slot = static_cast<Slot*>(user);
    slot->bus->ioctls.fetch_add(1, std::memory_order_relaxed);
    Serve(*slot, client);
    return TRUE;
  }

  static void OnVanished(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer user) {
    auto* slot = static_cast<Slot*>(user);
    std::lock_guard lock(slot->mutex);
    slot->clients.erase(client);
    std::erase_if(slot->claims, [client](const auto& c) { return c.second == client; });
  }

  // As usbfs: an interface is held by one file handle at a time.
  static void Claim(Slot& slot, UMockdevIoctlClient* client, UMockdevIoctlData* arg, bool claim) {
    DataRef number(umockdev_ioctl_data_resolve(arg, 0, sizeof(unsigned), nullptr));
    if (!number.p) return Complete(client, -1, EFAULT);
    unsigned interface = 0;
    std::memcpy(&interface, number.p->data, sizeof interface);
    const auto it = slot.claims.find(interface);
    if (claim) {
      if (it != slot.claims.end() && it->second != client) return Complete(client, -1, EBUSY);
      slot.claims[interface] = client;
    } else if (it != slot.claims.end() && it->second == client) {
      slot.claims.erase(it);
    }
    Complete(client, 0, 0);
  }

  static void Complete(UMockdevIoctlClient* client, long result, int error) {
    umockdev_ioctl_client_complete(client, result, error);
  }

  static void Serve(Slot& slot, UMockdevIoctlClient* client) {
    const gulong request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    std::unique_lock lock(slot.mutex);
    auto [it, fresh] = slot.clients.try_emplace(client);
    ClientState& state = it->second;
    if (fresh) state.generation = slot.gadget->Generation();
    const bool gone = slot.GoneFor(state);

    switch (request) {
      case USBDEVFS_SUBMITURB:
        if (gone) return Complete(client, -1, ENODEV);
        return Submit(slot, state, client, arg);
      case USBDEVFS_REAPURBNDELAY:
      case USBDEVFS_REAPURB:
        return Reap(slot, state, client, arg, gone, lock);
      case USBDEVFS_DISCARDURB: {
        if (gone) return Complete(client, -1, ENODEV);
        gulong address = 0;
        std::memcpy(&address, arg->data, std::min<std::size_t>(sizeof address, arg->data_len));
        for (auto u = state.pendingIn.begin(); u != state.pendingIn.end(); ++u) {
          if (u->urb.p->client_addr != address) continue;
          if (!slot.gadget->HonoursDiscard())
            return Complete(client, 0, 0);  // and never hands back
          u->get()->status = -ENOENT;
          u->get()->actual_length = 0;
          state.completed.push_back(std::move(*u));
          state.pendingIn.erase(u);
          return Complete(client, 0, 0);
        }
        return Complete(client, -1, EINVAL);  // already done: the kernel says the same
      }
      case USBDEVFS_GET_CAPABILITIES: {
        if (gone) return Complete(client, -1, ENODEV);
        DataRef caps(umockdev_ioctl_data_resolve(arg, 0, sizeof(std::uint32_t), nullptr));
        if (!caps.p) return Complete(client, -1, EFAULT);
        const std::uint32_t value = kCapabilities;
        std::memcpy(caps.p->data, &value, sizeof value);
        return Complete(client, 0, 0);
      }
      case USBDEVFS_GETDRIVER:
        return Complete(client, -1, gone ? ENODEV : ENODATA);  // no kernel driver bound
      case USBDEVFS_CLAIMINTERFACE:
      case USBDEVFS_DISCONNECT_CLAIM:  // libusb's claim with automatic driver detach
        if (gone) return Complete(client, -1, ENODEV);
        return Claim(slot, client, arg, true);
      case USBDEVFS_RELEASEINTERFACE:
        if (gone) return Complete(client, -1, ENODEV);
        return Claim(slot, client, arg, false);
      case USBDEVFS_SETINTERFACE:
      case USBDEVFS_SETCONFIGURATION:
      case USBDEVFS_CLEAR_HALT:
      case USBDEVFS_RESETEP:
      case USBDEVFS_RESET:
        return Complete(client, gone ? -1 : 0, gone ? ENODEV : 0);
      default:
        return Complete(client, -1, gone ? ENODEV : ENOTTY);
    }
  }

  static void Submit(Slot& slot, ClientState& state, UMockdevIoctlClient* client,
                     UMockdevIoctlData* arg) {
    Urb u;
    u.urb = DataRef(umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr));
    if (!u.urb.p) return Complete(client, -1, EFAULT);
    usbdevfs_urb* urb = u.get();
    if (urb->buffer_length < 0) return Complete(client, -1, EINVAL);
    const auto length = static_cast<std::size_t>(urb->buffer_length);
    if (length > 0) {
      u.buffer = DataRef(
          umockdev_ioctl_data_resolve(u.urb.p, offsetof(usbdevfs_urb, buffer), length, nullptr));
      if (!u.buffer.p) return Complete(client, -1, EFAULT);
    }
    urb->status = 0;
    urb->actual_length = 0;
    const bool in = (urb->endpoint & 0x80) != 0;
    switch (urb->type) {
      case USBDEVFS_URB_TYPE_CONTROL: {
        if (length < kSetupLength) return Complete(client, -1, EINVAL);
        if (!slot.gadget->AnswersControlRequests()) {
          slot.gadget->Control(SetupOf(u), ControlData(u));
          state.pendingIn.push_back(std::move(u));  // until discarded or unplugged
          return Complete(client, 0, 0);
        }
        // A busy device holds the request; the one worker that serves every device's ioctls must
        // not wait for it, or one device's erase would stall the others' transfers.
        if (slot.gadget->ControlBusyMs() > 0) {
          u.held = true;
          state.pendingIn.push_back(std::move(u));
          return Complete(client, 0, 0);
        }
        AnswerControl(slot, u);
        state.completed.push_back(std::move(u));
        return Complete(client, 0, 0);
      }
      case USBDEVFS_URB_TYPE_INTERRUPT:
      case USBDEVFS_URB_TYPE_BULK: {
        // As usbfs checks: the endpoint exists, and an interrupt URB needs an interrupt endpoint
        // (a bulk URB may go to either).
        const int type = EndpointType(slot.gadget->Descriptors().Configuration(), urb->endpoint);
        if (type < 0) return Complete(client, -1, ENOENT);
        if (urb->type == USBDEVFS_URB_TYPE_INTERRUPT && type != kInterruptEndpoint)
          return Complete(client, -1, EINVAL);
        if (in) {
          state.pendingIn.push_back(std::move(u));
        } else {
          slot.gadget->InterruptOut(urb->endpoint, {u.bytes(), length});
          urb->actual_length = urb->buffer_length;
          state.completed.push_back(std::move(u));
        }
        return Complete(client, 0, 0);
      }
      default:
        return Complete(client, -1, EINVAL);  // no isochronous endpoints here
    }
  }

  static UsbSetupPacket SetupOf(const Urb& u) {
    const std::uint8_t* s = u.bytes();
    return {s[0], s[1], static_cast<std::uint16_t>(s[2] | (s[3] << 8)),
            static_cast<std::uint16_t>(s[4] | (s[5] << 8)),
            static_cast<std::uint16_t>(s[6] | (s[7] << 8))};
  }
  static std::span<std::uint8_t> ControlData(const Urb& u) {
    const auto length = static_cast<std::size_t>(u.get()->buffer_length);
    return {u.bytes() + kSetupLength,
            std::min<std::size_t>(length - kSetupLength, SetupOf(u).wLength)};
  }
  static void AnswerControl(Slot& slot, Urb& u) {
    const UsbSetupPacket setup = SetupOf(u);
    const std::span<std::uint8_t> data = ControlData(u);
    auto reply = slot.gadget->Descriptors().Answer(setup, data);
    if (!reply) reply = slot.gadget->Control(setup, data);
    if (!reply || reply->stall) {
      u.get()->status = -EPIPE;
    } else {
      u.get()->actual_length = static_cast<int>(std::min(reply->length, data.size()));
    }
  }

  static void Reap(Slot& slot, ClientState& state, UMockdevIoctlClient* client,
                   UMockdevIoctlData* arg, bool gone, std::unique_lock<std::mutex>& lock) {
    if (gone) {
      // As the kernel after a disconnect: what was in flight comes back failed, then ENODEV.
      for (auto& u : state.pendingIn) {
        u.get()->status = -ESHUTDOWN;
        state.completed.push_back(std::move(u));
      }
      state.pendingIn.clear();
    } else if (!state.pendingIn.empty()) {
      // A held control request is answered once the device is no longer busy.
      for (auto u = state.pendingIn.begin(); u != state.pendingIn.end(); ++u) {
        if (!u->held || slot.gadget->ControlBusyMs() > 0) continue;
        AnswerControl(slot, *u);
        state.completed.push_back(std::move(*u));
        state.pendingIn.erase(u);
        break;
      }
      for (auto u = state.pendingIn.begin(); u != state.pendingIn.end(); ++u) {
        if (u->get()->type == USBDEVFS_URB_TYPE_CONTROL) continue;  // held, or never answered
        const std::size_t n = slot.gadget->InterruptIn(
            u->get()->endpoint,
            {u->bytes(), static_cast<std::size_t>(std::max(0, u->get()->buffer_length))});
        if (n == 0) continue;
        u->get()->actual_length = static_cast<int>(n);
        state.completed.push_back(std::move(*u));
        state.pendingIn.erase(u);
        break;
      }
    }
    if (state.completed.empty()) {
      if (!gone && std::any_of(state.pendingIn.begin(), state.pendingIn.end(),
                               [](auto& u) { return u.get()->type != USBDEVFS_URB_TYPE_CONTROL; }))
        slot.waitingReads.fetch_add(1, std::memory_order_release);
      lock.unlock();
      g_usleep(kIdleReapSleepUs);
      return Complete(client, -1, gone ? ENODEV : EAGAIN);
    }
    Urb u = std::move(state.completed.front());
    state.completed.pop_front();
    DataRef out(umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), nullptr));
    if (!out.p || !umockdev_ioctl_data_set_ptr(out.p, 0, u.urb.p))
      return Complete(client, -1, EFAULT);
    Complete(client, 0, 0);
  }
};

MockUsbBus::MockUsbBus() : impl_(std::make_unique<Impl>()) {
  impl_->testbed = umockdev_testbed_new();
}

MockUsbBus::~MockUsbBus() {
  for (auto& slot : impl_->slots) {
    umockdev_testbed_detach_ioctl(impl_->testbed, slot->devNode.c_str(), nullptr);
    { std::lock_guard wait(slot->mutex); }  // a call still being served ends first
    g_object_unref(slot->handler);
  }
  g_object_unref(impl_->testbed);
}

int MockUsbBus::Plug(std::shared_ptr<UsbGadget> gadget, int hubPort) {
  std::lock_guard busLock(impl_->mutex);
  const int address = impl_->nextAddress++;
  const int place = hubPort > 0 ? hubPort : address;
  const int port = static_cast<int>(impl_->slots.size());
  auto slot = std::make_unique<Slot>();
  slot->bus = impl_.get();
  slot->gadget = std::move(gadget);
  char node[64], sys[64];
  std::snprintf(node, sizeof node, "bus/usb/%03d/%03d", kBusNumber, address);
  std::snprintf(sys, sizeof sys, "/sys/devices/usb%d/%d-%d", kBusNumber, kBusNumber, place);
  slot->devNode = std::string("/dev/") + node;
  slot->sysPath = sys;

  const auto& d = slot->gadget->Descriptors();
  const auto& id = d.Identity();
  const auto all = d.SysfsDescriptors();
  char text[4096];
  std::snprintf(text, sizeof text,
                "P: /devices/usb%d/%d-%d\n"
                "N: %s=%s\n"
                "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DRIVER=usb\nE: DEVNAME=%s\n"
                "E: BUSNUM=%03d\nE: DEVNUM=%03d\nE: PRODUCT=%x/%x/%x\n"
                "A: busnum=%d\\n\nA: devnum=%d\\n\nA: speed=12\\n\nA: bConfigurationValue=1\\n\n"
                "A: idVendor=%04x\\n\nA: idProduct=%04x\\n\nA: bNumConfigurations=1\\n\n"
                "A: serial=%s\\n\n"
                "H: descriptors=%s\n",
                kBusNumber, kBusNumber, place, node, Hex(all).c_str(), slot->devNode.c_str(),
                kBusNumber, address, id.idVendor, id.idProduct, id.bcdDevice, kBusNumber, address,
                id.idVendor, id.idProduct, id.serial.c_str(), Hex(all).c_str());
  GError* error = nullptr;
  if (!umockdev_testbed_add_from_string(impl_->testbed, text, &error)) {
    std::fprintf(stderr, "umockdev: %s\n%s\n", error ? error->message : "add failed", text);
    if (error) g_error_free(error);
    return -1;
  }
  slot->handler = umockdev_ioctl_base_new();
  g_signal_connect(slot->handler, "handle-ioctl", G_CALLBACK(&Impl::OnIoctl), slot.get());
  g_signal_connect(slot->handler, "client-vanished", G_CALLBACK(&Impl::OnVanished), slot.get());
  if (!umockdev_testbed_attach_ioctl(impl_->testbed, slot->devNode.c_str(), slot->handler,
                                     &error)) {
    std::fprintf(stderr, "umockdev: %s\n", error ? error->message : "attach failed");
    if (error) g_error_free(error);
    return -1;
  }
  umockdev_testbed_uevent(impl_->testbed, slot->sysPath.c_str(), "add");
  impl_->slots.push_back(std::move(slot));
  return port;
}

void MockUsbBus::Unplug(int port) {
  std::lock_guard busLock(impl_->mutex);
  Slot& slot = impl_->At(port);
  {
    std::lock_guard lock(slot.mutex);
    if (slot.unplugged) return;
    slot.unplugged = true;
  }
  // The handler stays attached: an open handle keeps calling it and must keep hearing ENODEV.
  umockdev_testbed_uevent(impl_->testbed, slot.sysPath.c_str(), "remove");
  umockdev_testbed_remove_device(impl_->testbed, slot.sysPath.c_str());
}

void MockUsbBus::DenyAccess(int port) {
  const Slot& slot = impl_->At(port);
  char* root = umockdev_testbed_get_root_dir(impl_->testbed);
  const std::string path = std::string(root) + slot.devNode;
  g_free(root);
  // No write permission for anyone: an ordinary user meets what a root-owned 0664 node gives it,
  // and root does too once WithoutDacOverride has dropped its override.
  chmod(path.c_str(), 0);
}

std::string MockUsbBus::PortPath(int slot) const {
  const std::string& sys = impl_->At(slot).sysPath;
  return sys.substr(sys.rfind('/') + 1);
}

std::string MockUsbBus::DevNode(int port) const {
  return impl_->At(port).devNode;
}

void MockUsbBus::WithDeviceLocked(int port, const std::function<void()>& f) {
  Slot& slot = impl_->At(port);
  std::lock_guard lock(slot.mutex);
  f();
}

std::uint64_t MockUsbBus::IoctlCount() const {
  return impl_->ioctls.load();
}

std::uint64_t MockUsbBus::WaitingReads(int port) {
  return impl_->At(port).waitingReads.load(std::memory_order_acquire);
}

bool MockUsbBus::WaitForWaitingRead(int port, std::uint64_t after) {
  constexpr auto kLimit = std::chrono::seconds(10);  // only a hung reader comes near this
  const auto end = std::chrono::steady_clock::now() + kLimit;
  while (WaitingReads(port) <= after) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void MockUsbBus::HandBackControlRequests(int port) {
  Slot& slot = impl_->At(port);
  std::lock_guard lock(slot.mutex);
  for (auto& [client, state] : slot.clients) {
    std::deque<Urb> kept;
    for (Urb& u : state.pendingIn) {
      if (u.get()->type == USBDEVFS_URB_TYPE_CONTROL) {
        u.get()->status = -EPIPE;
        state.completed.push_back(std::move(u));
      } else {
        kept.push_back(std::move(u));
      }
    }
    state.pendingIn.swap(kept);
  }
}

SilentGadget::SilentGadget(bool honoursDiscard)
    : descriptors_(sim::UsbDescriptors::Application(
          sim::MsOsStyle::MsOs20,
          sim::UsbIdentity{sim::kSimVendorId, kProductId, 0x0100, "Other", "Silent", "X1"})),
      honoursDiscard_(honoursDiscard) {}

// --- the SimDevice gadget ---

namespace {

class SimGadget final : public UsbGadget {
 public:
  SimGadget(SimDevice& device, sim::UsbDescriptors descriptors)
      : device_(device), descriptors_(std::move(descriptors)) {}
  const sim::UsbDescriptors& Descriptors() const override { return descriptors_; }
  void InterruptOut(std::uint8_t, std::span<const std::uint8_t> data) override {
    device_.InterruptOut(data);
  }
  std::size_t InterruptIn(std::uint8_t, std::span<std::uint8_t> packet) override {
    return device_.InterruptIn(packet);
  }
  std::optional<sim::ControlReply> Control(const UsbSetupPacket& setup,
                                           std::span<std::uint8_t> data) override {
    return device_.BootloaderControl(setup, data);
  }
  bool Attached() const override { return device_.Attached(); }
  std::uint32_t Generation() const override { return device_.AttachGeneration(); }
  std::uint64_t ControlBusyMs() const override {
    if (!device_.InBootloader()) return 0;
    const std::uint64_t until = device_.Bootloader().BusyUntilMs();
    const std::uint64_t now = device_.clock().NowMs();
    return until > now ? until - now : 0;
  }

 private:
  SimDevice& device_;
  sim::UsbDescriptors descriptors_;
};

// The sanitizer runtime that must stay first in the library list, or "" when none is dynamic.
std::string SanitizerRuntime() {
  for (const char* symbol : {"__asan_init", "__tsan_init"}) {
    void* address = dlsym(RTLD_DEFAULT, symbol);
    Dl_info info{};
    if (address && dladdr(address, &info) && info.dli_fname && std::strstr(info.dli_fname, ".so"))
      return info.dli_fname;
  }
  return {};
}

bool SetDacCapabilities(bool on) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  const unsigned bits = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
  if (on)
    data[0].effective |= bits & data[0].permitted;
  else
    data[0].effective &= ~bits;
  return syscall(SYS_capset, &header, data) == 0;  // this thread only
}

// Under ThreadSanitizer, umockdev's and GLib's uninstrumented locking shows as races inside them.
void AddTsanSuppressions() {
#if defined(QUORVEL_USB_TEST_DIR)
  if (!dlsym(RTLD_DEFAULT, "__tsan_init")) return;
  std::string options = std::getenv("TSAN_OPTIONS") ? std::getenv("TSAN_OPTIONS") : "";
  if (options.find("suppressions=") != std::string::npos) return;  // the caller's own file wins
  options +=
      std::string(options.empty() ? "" : " ") + "suppressions=" QUORVEL_USB_TEST_DIR "/tsan.supp";
  setenv("TSAN_OPTIONS", options.c_str(), 1);
#endif
}

}  // namespace

std::shared_ptr<UsbGadget> MakeSimGadget(SimDevice& device, sim::UsbDescriptors descriptors) {
  return std::make_shared<SimGadget>(device, std::move(descriptors));
}

bool UnderUmockdev() {
  // The marker alone is not enough: a missing preload library is only a warning to ld.so.
  void* preload = dlopen(kPreloadLibrary, RTLD_NOW | RTLD_NOLOAD);
  if (preload) dlclose(preload);
  return preload != nullptr;
}

bool RunUnderUmockdev(int argc, char** argv) {
  (void)argc;
  if (UnderUmockdev()) return true;
  if (std::getenv(kReexecMarker)) return false;  // re-executed, yet the preload did not load
  std::string preload = kPreloadLibrary;
  if (const std::string runtime = SanitizerRuntime(); !runtime.empty())
    preload = runtime + ":" + preload;
  if (const char* old = std::getenv("LD_PRELOAD"); old && *old) preload += std::string(":") + old;
  setenv("LD_PRELOAD", preload.c_str(), 1);
  AddTsanSuppressions();
  setenv(kReexecMarker, "1", 1);
  execv("/proc/self/exe", argv);
  unsetenv(kReexecMarker);  // exec failed: carry on without the preload
  return false;
}

bool DropDacOverride() {
  return SetDacCapabilities(false);
}
void RestoreDacOverride() {
  SetDacCapabilities(true);
}

}  // namespace quorvel::testing
