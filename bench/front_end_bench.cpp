// Programming and verifying 100 KiB of front-end firmware through the simulated main controller's
// bridge, on the simulated clock: CSTM32UARTBootloader, the link's receive steps, the simulated
// USB (one IN packet per 1 ms frame) and the UART model (115200 baud, 8E1) with the front end's
// flash times. Reported side by side:
//   wire_ms    UART wire time of every byte exchanged (both directions);
//   flash_ms   the front end's erase and programming time, during which the line is idle;
//   sim_ms     the whole run on the simulated clock: what a technician would wait;
//   added_pct  what the round trips add beyond wire and flash time, in % of the wire time (USB
//              frames, one per answer, and the bridge's turnaround);
//   host_pct   the host's own processor time for the run in % of the wire time.
// Arguments: bytes per HEX record (16 and 32 are usual, 255 the longest).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>

#include "firmware/STM32UARTBootloader.h"
#include "link/UsbLink.h"
#include "sim/SimBackend.h"
#include "support/FirmwareImages.h"

namespace quorvel {
namespace {

constexpr std::size_t kImageBytes = 100 * 1024;

std::filesystem::path ImageFile(std::size_t recordSize) {
  const auto path =
      std::filesystem::temp_directory_path() / ("quorvel-fe-bench-" + std::to_string(::getpid()) +
                                                "-" + std::to_string(recordSize) + ".hex");
  if (std::filesystem::exists(path)) return path;
  std::mt19937 rng(23);
  std::vector<std::uint8_t> image(kImageBytes);
  for (auto& b : image) b = std::uint8_t(rng());
  testing::WriteHexImage(path, image, recordSize);
  return path;
}

class NoWindows final : public DocumentHost {
 public:
  CQuorvelDoc* FirstDocument(DocTemplate) override { return nullptr; }
  CQuorvelDoc* OpenDocument(DocTemplate) override { return nullptr; }
  void CloseDocument(CQuorvelDoc*) override {}
};

void BM_FrontEnd_ProgramVerify100KiB(benchmark::State& state) {
  const auto path = ImageFile(static_cast<std::size_t>(state.range(0)));
  double wireMs = 0, flashMs = 0, simMs = 0, hostMs = 0;
  for (auto _ : state) {
    ManualClock clock(1'000'000);
    SimBackend backend(SimFamily::VOQ, clock);
    SimUartBridge& bridge = *backend.WithDevice([](SimDevice& d) { return d.Bridge(); });
    NoWindows host;
    InlineExecutor ui;
    CUsbLink link(backend, host, ui, clock);
    link.SetManualStepping(true);
    link.Poll();
    CSTM32UARTBootloader boot(link, clock);
    boot.SetFirmwarePath(path);
    link.ReleaseForFrontEnd(boot.Bridge());
    if (!boot.Connect(2)) state.SkipWithError("the front end's bootloader did not answer");

    const SimBridgeStats before = bridge.Stats();
    const std::uint64_t t0 = clock.NowMs();
    const auto h0 = std::chrono::steady_clock::now();
    const bool ok = boot.Program() && boot.Verify();
    hostMs +=
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - h0).count();
    simMs += double(clock.NowMs() - t0);
    if (!ok) state.SkipWithError(boot.LastDetail().c_str());
    const SimBridgeStats& after = bridge.Stats();
    wireMs +=
        double(sim_uart::WireNs(after.txBytes + after.rxBytes - before.txBytes - before.rxBytes)) /
        1e6;
    flashMs += double(after.frontEndBusyNs - before.frontEndBusyNs) / 1e6;
    link.SetReplyTarget(nullptr);
  }
  const double n = double(state.iterations());
  state.counters["wire_ms"] = wireMs / n;
  state.counters["flash_ms"] = flashMs / n;
  state.counters["sim_ms"] = simMs / n;
  state.counters["added_pct"] = 100.0 * (simMs - wireMs - flashMs) / wireMs;
  state.counters["host_pct"] = 100.0 * hostMs / wireMs;
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kImageBytes));
}
BENCHMARK(BM_FrontEnd_ProgramVerify100KiB)
    ->Arg(16)
    ->Arg(32)
    ->Arg(255)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvel
