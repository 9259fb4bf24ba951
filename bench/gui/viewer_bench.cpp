// The measurement viewer: opening a simulated night of flash log (index and first full drawing)
// and redrawing a zoomed 1920-pixel view with real QPainter drawing on the offscreen platform.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <memory>

#include "gui/chart/ChartFonts.h"
#include "gui/chart/QPainterCanvas.h"
#include "sim/SimNightLog.h"
#include "viewer/MeasurementIndex.h"
#include "viewer/ViewerChart.h"

namespace quorvel {
namespace {

constexpr int kPlotColumns = 1920;
constexpr int kViewHeight = 1000;
constexpr std::uint64_t kFileBytes = 16ull << 20;
constexpr std::uint16_t kVoq = 3;
constexpr int kServiceStyle = 1;

void EnsureApplication() {
  static int argc = 1;
  static char name[] = "quorvel-bench";
  static char* argv[] = {name, nullptr};
  if (QApplication::instance() != nullptr) return;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static QApplication app(argc, argv);
}

// A VOQ's logged channels at 100 samples per second in 90-minute sequences: 16 MiB, mapped.
struct MappedNight {
  QTemporaryDir dir;
  QFile file;
  std::span<const std::uint8_t> bytes;
  MappedNight() {
    NightLogOptions options;
    options.rate = 100.0F;
    options.targetBytes = kFileBytes;
    const QString path = dir.filePath(QStringLiteral("night.mts"));
    WriteNightLogFile(path.toStdString(), options);
    file.setFileName(path);
    file.open(QIODevice::ReadOnly);
    bytes = {file.map(0, file.size()), static_cast<std::size_t>(file.size())};
  }
  static MappedNight& Instance() {
    static MappedNight night;
    return night;
  }
};

struct Drawing {
  ChartFonts fonts;
  QImage image;
  explicit Drawing(const ChartLayout& layout)
      : fonts(CreateChartFonts(layout.scale)),
        image(kLabelColumnWidth + kPlotColumns, kViewHeight, QImage::Format_RGB32) {}
  void Draw(const CViewerChart& chart) {
    QPainter painter(&image);
    QPainterCanvas canvas(painter, fonts);
    chart.Draw(canvas);
  }
};

void BM_Viewer_Open16MiB(benchmark::State& state) {
  EnsureApplication();
  const MappedNight& night = MappedNight::Instance();
  const ChartLayout& layout = ChooseChartLayout(kVoq, kServiceStyle);
  Drawing drawing(layout);
  for (auto _ : state) {
    CMeasurementIndex index(night.bytes);
    CViewerChart chart(index, layout, kVoq);
    chart.LayoutChart({0, 0, drawing.image.width(), drawing.image.height()});
    drawing.Draw(chart);
    benchmark::DoNotOptimize(drawing.image.bits());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(night.bytes.size()));
}
BENCHMARK(BM_Viewer_Open16MiB)->Unit(benchmark::kMillisecond);

// A redraw after a small pan of a view showing 'range(0)' seconds: one sequence (5400 s), ten
// minutes, one minute (a few samples a column, read from the file).
void BM_Viewer_Zoom(benchmark::State& state) {
  EnsureApplication();
  const MappedNight& night = MappedNight::Instance();
  const ChartLayout& layout = ChooseChartLayout(kVoq, kServiceStyle);
  CMeasurementIndex index(night.bytes);
  CViewerChart chart(index, layout, kVoq);
  Drawing drawing(layout);
  chart.LayoutChart({0, 0, drawing.image.width(), drawing.image.height()});
  const double start = index.Sequences().at(1).start;
  const auto seconds = static_cast<double>(state.range(0));
  chart.SetRange({start, start + seconds});
  int step = 8;
  for (auto _ : state) {
    chart.Pan(step);
    step = -step;
    drawing.Draw(chart);
    benchmark::DoNotOptimize(drawing.image.bits());
  }
}
BENCHMARK(BM_Viewer_Zoom)->Arg(5400)->Arg(600)->Arg(60)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvel
