// Enumeration: which connected device is ours and which of its interfaces to claim. The transfers
// run in LibusbTransfers, the descriptor requests that say whether a device is ours in LibusbMsOs.
#include "usb/LibusbBackend.h"

#include <libusb.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <list>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

#include "link/MsOsDescriptors.h"
#include "usb/LibusbMsOs.h"
#include "usb/LibusbTransfers.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;

// Requests and codes of USB 2.0 chapter 9 and the DFU 1.1 class.
constexpr std::uint8_t kVendorClass = 0xFF;
constexpr std::uint8_t kDfuClass = 0xFE, kDfuSubclass = 0x01, kDfuModeProtocol = 0x02;
// How long a poll waits for the descriptors of a device it has not asked before: a device of ours
// answers in a few milliseconds; any other is looked at again by a later poll.
constexpr auto kProbeWait = std::chrono::milliseconds(20);
// A device that could not be opened or whose descriptor requests timed out is asked again after
// this pause, for as long as this since it was first asked in this enumeration: a busy bus can keep
// a device of ours from answering for seconds, and a device that never answers costs one probe a
// second for that long, then nothing.
constexpr auto kProbeRetryPause = std::chrono::milliseconds(1000);
constexpr auto kProbeRetryWindow = std::chrono::seconds(30);

struct InterfaceChoice {
  int number = -1;
  std::vector<PipeInfo> pipes;
  bool usable = true;  // false: an endpoint type the link cannot use (isochronous)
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

// The serial number string as the kernel read it when the device enumerated: no request goes to a
// device that may be busy or slow while it is being opened.
std::string KernelSerialOf(const std::string& portPath) {
#ifdef __linux__
  std::ifstream in("/sys/bus/usb/devices/" + portPath + "/serial");
  std::string serial;
  if (in && std::getline(in, serial)) return serial;
#else
  (void)portPath;
#endif
  return {};
}

// Identifies one enumeration of one device: a replug gets a new address.
using DeviceKey = std::tuple<std::uint8_t, std::uint8_t, std::uint16_t, std::uint16_t>;

}  // namespace

struct LibusbBackend::Impl {
  std::shared_ptr<usb_io::Context> context = std::make_shared<usb_io::Context>();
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
    std::chrono::steady_clock::time_point firstAsked = std::chrono::steady_clock::now();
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
        const auto now = std::chrono::steady_clock::now();
        if (!p.done || !p.unanswered || now - p.firstAsked > kProbeRetryWindow || now < p.retryAt)
          return;
        p.done = false;
        p.unanswered = false;
        p.guids.clear();
      }
    }
    libusb_ref_device(dev);
    Worker& worker = workers.emplace_back();
    const std::uint16_t bcdUSB = dd.bcdUSB;
    worker.thread =
        std::thread([this, dev, key, bcdUSB, interfaces = std::move(interfaces), &worker] {
          std::vector<msos::InterfaceGuid> guids;
          bool unanswered = false;
          libusb_device_handle* h = nullptr;
          if (const int opened = libusb_open(dev, &h); opened == LIBUSB_SUCCESS) {
            HandlePtr handle(h);
            guids = usb_io::ReadInterfaceGuids(h, bcdUSB, interfaces, &unanswered);
          } else {
            // Not ready yet or busy is no answer; a device we may not open stays unasked.
            unanswered = opened != LIBUSB_ERROR_ACCESS && opened != LIBUSB_ERROR_NOT_SUPPORTED;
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
    if (!context->get()) return {nullptr, UsbResult::NotFound, "USB is not available.", {}, {}};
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
          problem = {nullptr, UsbResult::AccessDenied, kUsbAccessDeniedDetail, {}, {}};
        continue;
      }
      HandlePtr handle(h);

      libusb_set_auto_detach_kernel_driver(h, 1);  // not supported everywhere: fine
      const int claimed = libusb_claim_interface(h, number);
      if (claimed != LIBUSB_SUCCESS) {
        if (problem.status == UsbResult::NotFound) {
          if (claimed == LIBUSB_ERROR_ACCESS)
            problem = {nullptr, UsbResult::AccessDenied, kUsbAccessDeniedDetail, {}, {}};
          else if (claimed == LIBUSB_ERROR_BUSY)
            problem = {nullptr, UsbResult::Busy, kUsbBusyDetail, {}, {}};
        }
        continue;
      }
      auto device = usb_io::MakeLibusbDevice(context, handle.release(), number,
                                             std::move(choice.pipes), SpeedCode(dev));
      std::string port = PortPathOf(dev);
      std::string serial = KernelSerialOf(port);
      return {std::move(device), UsbResult::Ok, {}, std::move(port), std::move(serial)};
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
    // The kernel's copy first, as an open takes it: no request to a device another run may be
    // programming; the device itself only where the system keeps no copy.
    entry.serial = KernelSerialOf(entry.portPath);
    if (entry.serial.empty()) entry.serial = ReadSerial(s.dev, s.dd.iSerialNumber);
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
    const auto guids = usb_io::ReadInterfaceGuids(h, dd.bcdUSB, interfaces);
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
