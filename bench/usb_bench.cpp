// USB round trip through the real libusb: LibusbBackend talks to a simulated VOQ that the usbfs
// adapter of tests/usb (umockdev) presents as a device. The figure is a floor for the software
// path (libusb, its event thread, the port), not a bus measurement: the emulated node is a
// regular file, so libusb polls it and the adapter answers "nothing yet" after about 1 ms.
//
// The adapter needs the umockdev preload library from process start, so this binary re-executes
// itself under it before main (other benchmarks are unaffected: the preload only redirects /dev
// and /sys while a test bed exists).
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "protocol/DeviceMessage.h"
#include "sim/SimDevice.h"
#include "usb/LibusbBackend.h"

#if defined(QUORVEL_HAVE_USB_MOCKBUS)
#include "usb/MockUsbBus.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;

// Runs once before main: argv comes from /proc, as main's is not here yet.
const bool kUnderPreload = [] {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  for (std::size_t at = 0; at < all.size();) {
    const std::size_t end = all.find('\0', at);
    args.push_back(all.substr(at, end - at));
    at = end == std::string::npos ? all.size() : end + 1;
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return testing::RunUnderUmockdev(static_cast<int>(args.size()), argv.data());
}();

constexpr MessageId kPumpId = 0x66;  // a VOQ switch whose command the device reports back

void BM_Usb_RoundTrip(benchmark::State& state) {
  if (!kUnderPreload || !testing::UnderUmockdev()) {
    state.SkipWithError("umockdev preload not active: no USB adapter");
    return;
  }
  auto voq = MakeSimDevice(SimFamily::VOQ, SteadyClock::Instance());
  testing::MockUsbBus bus;
  bus.Plug(testing::MakeSimGadget(*voq, sim::UsbDescriptors::Application(sim::MsOsStyle::MsOs20)));
  LibusbBackend backend;
  auto opened = backend.Open(UsbInterface::Application);
  if (!opened.device && backend.AwaitProbes(std::chrono::seconds(5)))
    opened = backend.Open(UsbInterface::Application);  // as the next poll finds a new device
  if (!opened.device) {
    state.SkipWithError("simulated device not found through libusb");
    return;
  }
  UsbDevice& device = *opened.device;
  const DeviceMessage command(kPumpId, MessageKind::Switch, 0);
  const auto bytes = command.bytes();
  const std::span<const std::uint8_t> out(bytes.data(), 2 * command.length());
  std::uint8_t packet[sim::kSimMaxPacketSize];

  for (auto _ : state) {
    if (device.WritePipe(sim::kSimInterruptOutPipe, out, 100ms).result != UsbResult::Ok) {
      state.SkipWithError("write failed");
      break;
    }
    bool answered = false;
    while (!answered) {
      const auto r = device.ReadPipe(sim::kSimInterruptInPipe, packet, 100ms);
      if (r.result != UsbResult::Ok && r.result != UsbResult::Timeout) {
        state.SkipWithError("read failed");
        return;
      }
      // The 4-byte Switch report of the same id; anything else the device sends is skipped.
      for (std::size_t at = 0; at + 4 <= r.transferred;) {
        const std::size_t words = std::max<std::size_t>(packet[at], kMinMessageWords);
        if (packet[at] == 2 && packet[at + 1] == kPumpId &&
            (packet[at + 3] >> 4) == static_cast<unsigned>(MessageKind::Switch))
          answered = true;
        at += 2 * words;
      }
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["ioctls_per_round_trip"] =
      static_cast<double>(bus.IoctlCount()) /
      static_cast<double>(std::max<int64_t>(1, state.iterations()));
}
BENCHMARK(BM_Usb_RoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The first poll after a device that never answers a control request was plugged beside the VOQ:
// what the poll holds its caller for (the goal is well under 50 ms; the device's own requests time
// out after 500 ms each, on a thread of their own). Each iteration is a fresh bus and backend.
void BM_Usb_FirstPollBesideSilentDevice(benchmark::State& state) {
  if (!kUnderPreload || !testing::UnderUmockdev()) {
    state.SkipWithError("umockdev preload not active: no USB adapter");
    return;
  }
  auto voq = MakeSimDevice(SimFamily::VOQ, SteadyClock::Instance());
  for (auto _ : state) {
    state.PauseTiming();
    {
      testing::MockUsbBus bus;
      bus.Plug(std::make_shared<testing::SilentGadget>());
      bus.Plug(
          testing::MakeSimGadget(*voq, sim::UsbDescriptors::Application(sim::MsOsStyle::MsOs20)));
      LibusbBackend backend;
      state.ResumeTiming();
      auto opened = backend.Open(UsbInterface::Application);
      state.PauseTiming();
      benchmark::DoNotOptimize(opened.device);
      opened.device.reset();
      backend.AwaitProbes(5s);
    }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Usb_FirstPollBesideSilentDevice)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

}  // namespace
}  // namespace quorvel
#endif  // QUORVEL_HAVE_USB_MOCKBUS
