// The measurement viewer: opening a simulated night of flash log as the user does (from a cold
// page cache: mapping, index, report text, widgets, first full drawing), opening a 1 GiB log with
// and without the index kept beside it, and redrawing a zoomed 1920-pixel view with real QPainter
// drawing on the offscreen platform.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <filesystem>
#include <memory>
#include <vector>

#include "gui/base/ChartFonts.h"
#include "gui/base/MessageBoxes.h"
#include "gui/base/QPainterCanvas.h"
#include "gui/viewer/MeasurementChartWidget.h"
#include "gui/viewer/MeasurementWindow.h"
#include "sim/SimNightLog.h"
#include "viewer/IndexCache.h"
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

// The same night as a file nobody keeps mapped, so its pages can leave the page cache.
struct NightFile {
  QTemporaryDir dir;
  QString path;
  NightFile() : path(dir.filePath(QStringLiteral("night.mts"))) {
    NightLogOptions options;
    options.rate = 100.0F;
    options.targetBytes = kFileBytes;
    WriteNightLogFile(path.toStdString(), options);
  }
};

// Drops the file's pages from the page cache (written back first, so that they can go) and
// returns the share of its pages that were still resident afterwards.
double DropFromPageCache(const QString& path) {
  const int fd = ::open(path.toLocal8Bit().constData(), O_RDONLY);
  if (fd < 0) return 1.0;
  ::fdatasync(fd);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  const off_t size = ::lseek(fd, 0, SEEK_END);
  double resident = 1.0;
  void* map = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_SHARED, fd, 0);
  if (map != MAP_FAILED) {
    const std::size_t page = static_cast<std::size_t>(::getpagesize());
    std::vector<unsigned char> in((static_cast<std::size_t>(size) + page - 1) / page);
    if (::mincore(map, static_cast<std::size_t>(size), in.data()) == 0) {
      std::size_t n = 0;
      for (unsigned char c : in) n += c & 1;
      resident = static_cast<double>(n) / static_cast<double>(in.size());
    }
    ::munmap(map, static_cast<std::size_t>(size));
  }
  ::close(fd);
  return resident;
}

// What the user waits for when opening a 16 MiB file: CMeasurementWindow::Open maps it, indexes
// it (releasing the pages it read), builds the report text and the widgets; then the chart is
// drawn once at full width. Every iteration starts with the file out of the page cache.
//   resident_before_open  the share of the file's pages still cached when the open starts (0 when
//                         the open is really cold)
void BM_Viewer_Open16MiB(benchmark::State& state) {
  EnsureApplication();
  static NightFile night;
  RecordingMessageBoxes boxes;
  QImage image(kLabelColumnWidth + kPlotColumns, kViewHeight, QImage::Format_RGB32);
  double resident = 0;
  for (auto _ : state) {
    state.PauseTiming();
    resident += DropFromPageCache(night.path);
    state.ResumeTiming();
    QString error;
    auto window = CMeasurementWindow::Open(night.path, kServiceStyle, boxes, error);
    if (window == nullptr) {
      state.SkipWithError(error.toStdString().c_str());
      return;
    }
    window->ChartWidget()->resize(image.size());
    window->ChartWidget()->render(&image);
    benchmark::DoNotOptimize(window->ReportView()->document()->characterCount());
    benchmark::DoNotOptimize(image.bits());
    state.PauseTiming();
    window.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(kFileBytes));
  state.counters["resident_before_open"] =
      resident / static_cast<double>(std::max<std::int64_t>(1, state.iterations()));
}
BENCHMARK(BM_Viewer_Open16MiB)->Unit(benchmark::kMillisecond);

// A 1 GiB night (a VOQ's three channels at 100 samples a second: some 230 hours in 90-minute
// sequences), written once and kept between runs.
const std::string& GiBNight() {
  static const std::string path = [] {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / "quorvel-viewer-bench";
    std::filesystem::create_directories(dir);
    const std::string file = (dir / "night1g.mts").string();
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(file, ec);
    if (ec || size < (1ull << 30)) {
      NightLogOptions options;
      options.rate = 100.0F;
      options.targetBytes = 1ull << 30;
      if (!WriteNightLogFile(file, options)) return std::string();
    }
    return file;
  }();
  return path;
}

double CpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// From CMeasurementWindow::Open of a 1 GiB file to its first full drawing of the whole file at
// 1920 columns, as the user waits for it: the index read on the worker thread while the event
// loop runs, the report text, the widgets, the drawing. range(0) = 0: no index beside the file
// (removed before each open), the file read whole; 1: the index kept beside it by an earlier
// open; 2: no index and the file's pages dropped before each open, so that it comes from the disk.
// With 0 and 1 the file stays in the page cache (it is read once before timing): those figures are
// the viewer's own, not the disk's.
//   cpu_s         CPU seconds of the process per open (both threads), steadier than the wall
//                 clock on a loaded machine
//   cached        1 when the open took the index from beside the file
//   resident_before_open  with 2: the share of the file's pages still cached when the open started
void BM_Viewer_Open1GiB(benchmark::State& state) {
  EnsureApplication();
  const std::string& path = GiBNight();
  if (path.empty()) {
    state.SkipWithError("cannot write the 1 GiB file");
    return;
  }
  const bool keep = state.range(0) == 1;
  const bool cold = state.range(0) == 2;
  const QString file = QString::fromStdString(path);
  RecordingMessageBoxes boxes;
  QImage image(kLabelColumnWidth + kPlotColumns, kViewHeight, QImage::Format_RGB32);
  auto open = [&](bool timed) -> bool {
    QString error;
    auto window = CMeasurementWindow::Open(file, kServiceStyle, boxes, error);
    if (window == nullptr) {
      state.SkipWithError(error.toStdString().c_str());
      return false;
    }
    // Waits as the application's event loop does: the overload with a time limit never sleeps,
    // and its spinning took a core from the reading.
    while (!window->IsRead()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    window->ChartWidget()->resize(image.size());
    window->ChartWidget()->render(&image);
    benchmark::DoNotOptimize(image.bits());
    state.counters["cached"] = window->IndexWasCached() ? 1 : 0;
    if (timed) state.PauseTiming();
    window.reset();
    if (timed) state.ResumeTiming();
    return true;
  };
  std::filesystem::remove(IndexCachePath(path));
  if (!open(false)) return;  // the page cache, and with 'keep' the index beside the file
  double cpu = 0;
  double resident = 0;
  for (auto _ : state) {
    if (!keep) {
      state.PauseTiming();
      std::filesystem::remove(IndexCachePath(path));
      if (cold) resident += DropFromPageCache(file);
      state.ResumeTiming();
    }
    const double before = CpuSeconds();
    if (!open(true)) return;
    cpu += CpuSeconds() - before;
  }
  state.counters["cpu_s"] =
      cpu / static_cast<double>(std::max<std::int64_t>(1, state.iterations()));
  if (cold)
    state.counters["resident_before_open"] =
        resident / static_cast<double>(std::max<std::int64_t>(1, state.iterations()));
  if (!keep) std::filesystem::remove(IndexCachePath(path));
}
BENCHMARK(BM_Viewer_Open1GiB)
    ->ArgName("kept_index")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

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
  const double start = chart.AxisOfTime(index.Sequences().at(1).start);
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
