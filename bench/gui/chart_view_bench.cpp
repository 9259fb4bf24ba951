// The chart view with real QPainter drawing: a VOQ chart (layout D, 22 channels at 1000 samples per
// second each) in a 1920 × 1080 view on the offscreen platform.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <memory>
#include <vector>

#include "chart/ChartLayouts.h"
#include "doc/VOQDoc.h"
#include "gui/chart/QuorvelView.h"
#include "link/UsbLink.h"

namespace quorvel {
namespace {

constexpr int kViewWidth = 1920;
constexpr int kViewHeight = 1080;
constexpr std::uint16_t kRate = 1000;
constexpr int kSamplesPerTick = kRate / 10;  // one 100 ms tick
constexpr int kHistorySeconds = 100;         // more than the 1840-pixel plot column shows
constexpr std::uint16_t kFullScale = 3300;
constexpr std::uint16_t kUnitMillivolts = 1;

// Widgets need an application; the benchmarks make one on first use, without a display.
void EnsureApplication() {
  static int argc = 1;
  static char name[] = "quorvel-bench";
  static char* argv[] = {name, nullptr};
  if (QApplication::instance() != nullptr) return;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static QApplication app(argc, argv);
}

// No device: the view's polls go nowhere, as they cost nothing worth measuring here.
class NoDeviceBackend final : public UsbBackend {
 public:
  UsbOpenResult Open(UsbInterface) override { return {}; }
};

class NoWindows final : public DocumentHost {
 public:
  CQuorvelDoc* FirstDocument(DocTemplate) override { return nullptr; }
  CQuorvelDoc* OpenDocument(DocTemplate) override { return nullptr; }
  void CloseDocument(CQuorvelDoc*) override {}
};

// A built VOQ chart with a plot column's worth of history, every channel a sawtooth.
struct ChartRig {
  ChartRig() {
    EnsureApplication();
    doc.device.deviceType = device_type::kVOQ;
    const ChartLayout& layout = ChooseChartLayout(device_type::kVOQ, 0);
    for (const ChartLayoutEntry& entry : layout.entries) {
      const std::uint16_t description[4] = {entry.channelId, kFullScale, kRate, kUnitMillivolts};
      doc.DescribeChannel(description);
      ids.push_back(entry.channelId);
    }
    doc.announcedChannelCount = static_cast<std::uint16_t>(ids.size());
    Feed(kHistorySeconds * kRate);
    ChartViewOptions options;
    options.viewStyle = 0;
    options.runTimer = false;
    view = std::make_unique<CQuorvelView>(doc, link, options);
    view->resize(kViewWidth, kViewHeight);
    view->OnTimer();  // builds
    view->OnTimer();  // the first advance draws the whole bitmap
  }

  void Feed(int samples) {
    for (std::uint16_t id : ids) {
      for (int i = 0; i < samples; ++i) {
        doc.AddSample(id, static_cast<std::uint16_t>(raw & 0x0FFF));
        raw += 37;
      }
    }
  }

  NoDeviceBackend backend;
  NoWindows host;
  InlineExecutor ui;
  CUsbLink link{backend, host, ui};
  CVOQDoc doc;
  std::vector<std::uint16_t> ids;
  unsigned raw = 0;
  std::unique_ptr<CQuorvelView> view;
};

// One timer tick with 100 ms of new data on every channel: poll, scroll the bitmap, draw the new
// columns.
void BM_Chart_Tick(benchmark::State& state) {
  ChartRig rig;
  std::int64_t samples = 0;
  for (auto _ : state) {
    state.PauseTiming();
    rig.Feed(kSamplesPerTick);
    state.ResumeTiming();
    rig.view->OnTimer();
    samples +=
        static_cast<std::int64_t>(kSamplesPerTick) * static_cast<std::int64_t>(rig.ids.size());
  }
  state.SetItemsProcessed(samples);
}
BENCHMARK(BM_Chart_Tick)->Unit(benchmark::kMillisecond)->UseRealTime();

// A full paint of the view onto a screen-sized image: the bitmap copied, labels, ticks, value
// boxes and readouts drawn over it.
void BM_Chart_Repaint(benchmark::State& state) {
  ChartRig rig;
  QImage screen(kViewWidth, kViewHeight, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    QPainter painter(&screen);
    rig.view->OnDraw(painter);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Chart_Repaint)->Unit(benchmark::kMillisecond)->UseRealTime();

// What a resize costs: the charts laid out again, the bitmap redrawn from the sample store over
// the whole visible time window (92 s × 1000 samples × 13 curves), then painted.
void BM_Chart_Relayout(benchmark::State& state) {
  ChartRig rig;
  QImage screen(kViewWidth, kViewHeight, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    rig.view->LayoutCharts();
    QPainter painter(&screen);
    rig.view->OnDraw(painter);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Chart_Relayout)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace quorvel
