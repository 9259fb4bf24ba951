#include <benchmark/benchmark.h>

#include <cstdint>

#include "protocol/DeviceMessage.h"
#include "sim/SimDevice.h"
#include "time/Clock.h"

namespace quorvel {
namespace {

// One chart tick of a simulated VOQ (23 channels, about 2500 samples/s): 100 ms of device time,
// the chart's two polls, then one IN packet per millisecond. Simulated seconds per real second
// tell how much of a core the GUI's simulated device costs.
void BM_Sim_ChartTick(benchmark::State& state) {
  ManualClock clock;
  auto device = MakeSimDevice(SimFamily::VOQ, clock);
  const auto transfer = DeviceMessage(0x35, MessageKind::Transfer, 0).bytes();
  const auto query = DeviceMessage(0x37, MessageKind::Query, 0).bytes();
  std::int64_t samples = 0;
  for (auto _ : state) {
    device->InterruptOut({transfer.data(), 4});
    device->InterruptOut({query.data(), 4});
    for (int ms = 0; ms < 100; ++ms) {
      clock.Advance(1);
      std::uint8_t packet[64];
      const std::size_t n = device->InterruptIn(packet);
      samples += static_cast<std::int64_t>(n / 4);
      benchmark::DoNotOptimize(packet);
    }
  }
  state.SetItemsProcessed(samples);
}
BENCHMARK(BM_Sim_ChartTick);

// A flash-log upload of about 72 KB, block by block; items are 16-bit words.
void BM_Sim_Upload(benchmark::State& state) {
  ManualClock clock;
  const SimOptions options{.flashSequences = 3, .flashSamplesPerChannel = 2000};
  const auto start = DeviceMessage(0x06, MessageKind::Switch, 0).bytes();
  std::int64_t words = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto device = MakeSimDevice(SimFamily::PalvaMotion, clock, options);
    state.ResumeTiming();
    device->InterruptOut({start.data(), 4});
    constexpr int kMaxPackets = 100000;
    for (int i = 0; i < kMaxPackets; ++i) {
      clock.Advance(1);
      std::uint8_t packet[64];
      const std::size_t n = device->InterruptIn(packet);
      words += static_cast<std::int64_t>(n / 2);
      if (n == 4 && packet[1] == 0x06 && packet[3] == 0x70) break;  // the end marker
    }
  }
  state.SetItemsProcessed(words);
}
BENCHMARK(BM_Sim_Upload);

}  // namespace
}  // namespace quorvel
