/*
 * Times the chart core apart from real painting: one benchmark draws only the columns a tick adds,
 * the other redraws the whole bitmap. Both build one channel per layout entry and lend CChartPlots
 * plain pointers to them. A channel is described and its store started before samples go in, and
 * the plots are advanced to the time base channel's elapsed seconds before the timed drawing. The
 * canvas counts calls instead of painting.
 */
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "chart/Canvas.h"
#include "chart/ChartLayouts.h"
#include "chart/ChartPlots.h"
#include "chart/MeasureChannel.h"
#include "doc/DeviceInfo.h"

namespace quorvel {
namespace {

// Counts what a painter would have to do.
class CountingCanvas : public Canvas {
 public:
  void FillRect(const ChartRect&, Rgb) override { ++operations; }
  void Line(ChartPoint, ChartPoint, Rgb, int) override { ++operations; }
  void Pixel(int, int, Rgb) override { ++operations; }
  void Text(int, int, std::string_view, ChartFont, TextAlign, Rgb) override { ++operations; }
  std::int64_t operations = 0;
};

// One 100 ms tick of a VOQ chart (layout D, 22 channels) on a 1200 px wide view: every channel
// gets a tenth of a second of samples at the benchmark's rate, then the chart advances and draws
// only its new columns.
void BM_ChartCore_Tick(benchmark::State& state) {
  const auto rate = static_cast<std::uint16_t>(state.range(0));
  const ChartLayout& layout = ChooseChartLayout(device_type::kVOQ, 0);
  // Owns the channels, while pointers only refers to them in the same order. Declared before
  // plots, so the channels are destroyed after it.
  std::vector<std::unique_ptr<CMeasureChannel>> channels;
  std::vector<CMeasureChannel*> pointers;
  for (const ChartLayoutEntry& entry : layout.entries) {
    auto channel = std::make_unique<CMeasureChannel>();
    const std::uint16_t description[4] = {entry.channelId, 3300, rate, 1};
    channel->Describe(description, ChannelBandTableFor(device_type::kVOQ));
    channel->StartStore();
    pointers.push_back(channel.get());
    channels.push_back(std::move(channel));
  }
  CChartPlots plots(pointers, layout);
  plots.LayoutCharts({0, 0, 1280, 800});
  CountingCanvas bitmap;
  // The first whole drawing happens here, outside the timed loop.
  plots.DrawBitmap(bitmap);
  CMeasureChannel* timeBase = ChooseTimeBase(pointers);

  // Samples per channel and tick: 10, 100 or 1000 for the three registered rates. A rate below 10
  // would round down to no samples.
  const int perTick = rate / 10;
  std::uint16_t raw = 0;
  std::int64_t samples = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (CMeasureChannel* channel : pointers) {
      // The value runs on from channel to channel and tick to tick, wrapping within 12 bits: 4070
      // + 37 = 4107 becomes 11.
      for (int i = 0; i < perTick; ++i) channel->Append(raw = (raw + 37) & 0x0FFF);
    }
    state.ResumeTiming();
    // Time has to move on first, so that there are new columns to draw.
    plots.Advance(ElapsedSeconds(timeBase));
    benchmark::DoNotOptimize(plots.DrawNewColumns(bitmap));
    samples += static_cast<std::int64_t>(perTick) * static_cast<std::int64_t>(pointers.size());
  }
  state.SetItemsProcessed(samples);
  state.counters["draw_ops_per_tick"] = benchmark::Counter(static_cast<double>(bitmap.operations),
                                                           benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ChartCore_Tick)->Arg(100)->Arg(1000)->Arg(10000);

// A full repaint of the same chart with a view's worth of history (25 s at 1 kHz).
void BM_ChartCore_FullRepaint(benchmark::State& state) {
  constexpr std::uint16_t kRate = 1000;
  constexpr int kSeconds = 25;
  const ChartLayout& layout = ChooseChartLayout(device_type::kVOQ, 0);
  std::vector<std::unique_ptr<CMeasureChannel>> channels;
  std::vector<CMeasureChannel*> pointers;
  for (const ChartLayoutEntry& entry : layout.entries) {
    auto channel = std::make_unique<CMeasureChannel>();
    const std::uint16_t description[4] = {entry.channelId, 3300, kRate, 1};
    channel->Describe(description, ChannelBandTableFor(device_type::kVOQ));
    channel->StartStore();
    // 25,000 samples per channel, a ramp from 0 to 4095 that starts again about six times.
    for (int i = 0; i < kRate * kSeconds; ++i)
      channel->Append(static_cast<std::uint16_t>(i & 0x0FFF));
    pointers.push_back(channel.get());
    channels.push_back(std::move(channel));
  }
  CChartPlots plots(pointers, layout);
  plots.LayoutCharts({0, 0, 1280, 800});
  // Advanced once only, so each iteration repaints the same stretch of time.
  plots.Advance(ElapsedSeconds(ChooseTimeBase(pointers)));
  CountingCanvas bitmap;
  std::int64_t samples = 0;
  for (auto _ : state) {
    plots.DrawBitmap(bitmap);
    samples +=
        static_cast<std::int64_t>(kRate) * kSeconds * static_cast<std::int64_t>(pointers.size());
  }
  state.SetItemsProcessed(samples);
}
BENCHMARK(BM_ChartCore_FullRepaint);

}  // namespace
}  // namespace quorvel
