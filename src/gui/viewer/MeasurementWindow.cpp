/*
 * Opens a measurement file, indexes it and shows it as a chart beside its text report, with export
 * to CSV and PNG. Open maps the file and builds the window; ReadIndex then produces the index,
 * from a cache if one fits, either at once or on a worker thread. ShowFile needs that index and
 * builds the chart and controls on the GUI thread. The index, the chart and the CSV export work on
 * the mapping, so file_ stays open as long as the window lives. guard_ records whether the file
 * was cut meanwhile, and that verdict decides over the note, the cache and the CSV.
 */
#include "gui/viewer/MeasurementWindow.h"

#include <sys/mman.h>
#include <unistd.h>

#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <utility>

#include "gui/base/MessageBoxes.h"
#include "gui/viewer/MeasurementChartWidget.h"
#include "measure/MeasurementExport.h"
#include "measure/MeasurementFile.h"
#include "measure/UploadReport.h"
#include "text/FilePaths.h"
#include "text/NumberText.h"

namespace quorvel {
namespace {

constexpr int kReportMargin = 40;  // frame, margins and the scroll bar
constexpr int kTabSpaces = 8;
// The report gets at most a third of the window's width.
constexpr int kReportShareDivisor = 3;
constexpr int kProgressMs = 100;
constexpr double kPercent = 100.0;

QString Utf8(const std::string& s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// Writing 'target' would destroy the measurement file shown (the same file by any name or link).
bool TargetIsShownFile(const QString& shown, const QString& target, QString& error) {
  if (!IsSameFile(shown.toStdString(), target.toStdString())) return false;
  error = QStringLiteral("%1 ist die angezeigte Messdatei selbst; nichts geschrieben.")
              .arg(QDir::toNativeSeparators(target));
  return true;
}

// Only a plain file is taken back: the target may be a device such as /dev/full.
void RemoveRegularFile(const QString& path) {
  // symlink_status looks at the name itself without following it, so a symbolic link does not
  // count as a regular file and is left alone.
  std::error_code ec;
  const std::filesystem::path p(path.toStdString());
  if (std::filesystem::is_regular_file(std::filesystem::symlink_status(p, ec)))
    std::filesystem::remove(p, ec);
}

QString DefaultSaveChooser(QWidget* parent, const QString& title, const QString& suggested,
                           const QString& filters, QString* chosen) {
  return QFileDialog::getSaveFileName(parent, title, suggested, filters, chosen);
}

constexpr int kTitleMargin = 6;
constexpr int kStatusMs = 15000;

}  // namespace

const QString CMeasurementWindow::kCsvFilter =
    QStringLiteral("CSV, Komma und Dezimalpunkt (*.csv)");
const QString CMeasurementWindow::kExcelGermanFilter =
    QStringLiteral("CSV für Excel, Semikolon und Dezimalkomma (*.csv)");

// Returns nullptr with a German message in 'error' when the file cannot be opened, does not begin
// as a measurement file or cannot be mapped. On success the window takes over the QFile, because
// the mapping ends with it.
std::unique_ptr<CMeasurementWindow> CMeasurementWindow::Open(const QString& path, int viewStyle,
                                                             MessageBoxes& boxes, QString& error,
                                                             Reading reading) {
  auto file = std::make_unique<QFile>(path);
  if (!file->open(QIODevice::ReadOnly)) {
    error = QStringLiteral("Die Messdatei %1 lässt sich nicht öffnen: %2")
                .arg(QDir::toNativeSeparators(path), file->errorString());
    return nullptr;
  }
  // peek leaves the read position alone and may return fewer than 2 bytes for a very short file.
  const QByteArray head = file->peek(2);
  if (!BeginsAsMeasurementFile({reinterpret_cast<const std::uint8_t*>(head.data()),
                                static_cast<std::size_t>(head.size())})) {
    error = QStringLiteral("%1: %2 (sie beginnt nicht mit einem Kennungsdatensatz).")
                .arg(QDir::toNativeSeparators(path), QLatin1String(kNotMeasurementFileText));
    return nullptr;
  }
  const std::string local = QFile::encodeName(path).toStdString();
  // Taken before the mapping and compared again after it, so a change in between shows up as two
  // different stamps.
  std::optional<FileStamp> stamp = StampOf(local);
  std::span<const std::uint8_t> bytes;
  // A mapping of length zero is refused by the system, so an empty file keeps an empty span.
  if (file->size() > 0) {
    const uchar* mapped = file->map(0, file->size());
    if (mapped == nullptr) {
      error = QStringLiteral("Die Messdatei %1 lässt sich nicht lesen: %2")
                  .arg(QDir::toNativeSeparators(path), file->errorString());
      return nullptr;
    }
    bytes = {mapped, static_cast<std::size_t>(file->size())};
  }
  // Without a stamp ReadIndex neither loads nor stores a cache. It is dropped for a file below
  // kCacheBytes, for one that changed while it was mapped, and for one whose stamped size differs
  // from the mapped size.
  if (static_cast<qint64>(bytes.size()) < kCacheBytes || stamp != StampOf(local) ||
      (stamp && stamp->size != bytes.size()))
    stamp.reset();
  return std::unique_ptr<CMeasurementWindow>(
      new CMeasurementWindow(path, std::move(file), bytes, stamp, viewStyle, boxes, reading));
}

CMeasurementWindow::CMeasurementWindow(const QString& path, std::unique_ptr<QFile> file,
                                       std::span<const std::uint8_t> bytes,
                                       std::optional<FileStamp> stamp, int viewStyle,
                                       MessageBoxes& boxes, Reading reading)
    : path_(path),
      file_(std::move(file)),
      bytes_(bytes),
      stamp_(stamp),
      guard_(bytes.data(), bytes.size()),
      viewStyle_(viewStyle),
      saveChooser_(DefaultSaveChooser),
      boxes_(boxes) {
  setAttribute(Qt::WA_DeleteOnClose);
  setObjectName(QStringLiteral("measurementWindow"));
  setWindowTitle(QFileInfo(path).fileName());
  // A small file is read right here, and the window is complete when the constructor returns.
  // Otherwise the constructor returns with a progress label in place, and index_ and chart_ are
  // filled later by the queued call below.
  if (reading == Reading::BySize && static_cast<qint64>(bytes.size()) < kBackgroundBytes) {
    index_ = ReadIndex();
    ShowFile();
    return;
  }
  progress_ = new QLabel(QStringLiteral("Messdatei wird gelesen..."), this);
  progress_->setObjectName(QStringLiteral("readingLabel"));
  progress_->setAlignment(Qt::AlignCenter);
  setWidget(progress_);
  auto* timer = new QTimer(this);
  connect(timer, &QTimer::timeout, this, [this, timer] {
    // A null progress_ means that ShowFile has taken over; the timer then stops itself at its next
    // tick.
    if (progress_ == nullptr) return timer->stop();
    // An empty file counts as fully read, which avoids a division by zero. With 50 of 200 bytes
    // read the label says 25 %.
    const double share = bytes_.empty() ? 1.0
                                        : static_cast<double>(bytesRead_.load()) /
                                              static_cast<double>(bytes_.size());
    progress_->setText(QStringLiteral("Messdatei wird gelesen: %1 %")
                           .arg(Utf8(FormatInteger(std::lround(share * kPercent)))));
  });
  timer->start(kProgressMs);
  // The worker leaves its result in read_ and touches no widget. Posting the call is its last
  // step, so the join on the GUI thread is short, and after it read_ can be moved without a lock.
  // The call is bound to this window and is dropped if the window is destroyed first.
  worker_ = std::thread([this] {
    read_ = ReadIndex();
    QMetaObject::invokeMethod(
        this,
        [this] {
          worker_.join();
          index_ = std::move(read_);
          // The area hands a replaced widget back rather than deleting it.
          std::unique_ptr<QLabel> label(std::exchange(progress_, nullptr));
          ShowFile();
        },
        Qt::QueuedConnection);
  });
}

// Runs on the GUI thread for a small file and on the worker otherwise, so it must not touch
// widgets. Progress goes out through bytesRead_, which the timer reads.
std::unique_ptr<CMeasurementIndex> CMeasurementWindow::ReadIndex() {
  const std::string local = QFile::encodeName(path_).toStdString();
  if (stamp_) {
    // A cache hit skips the scan; bytesRead_ jumps to the full size so that the progress is right
    // here too.
    if (auto cached = LoadIndexCache(local, bytes_, *stamp_)) {
      cached_ = true;
      bytesRead_ = bytes_.size();
      return cached;
    }
  }
  // The cast is there because madvise takes a non-const pointer; the bytes are not written.
  auto* base = const_cast<std::uint8_t*>(bytes_.data());
  const auto page = static_cast<std::uint64_t>(getpagesize());
  // The callback gets the number of bytes read so far and returns false once the destructor has
  // set closing_. The length given to madvise is rounded down to whole pages: with pages of 4096
  // bytes, 10000 bytes read release 8192, and the page still being read stays. A released page is
  // fetched again from the file when it is next touched.
  auto index = std::make_unique<CMeasurementIndex>(bytes_, [&](std::uint64_t read) {
    bytesRead_ = read;
    // What has been read stays in the page cache; the window's memory need not hold it.
    madvise(base, read / page * page, MADV_DONTNEED);
    return !closing_.load();
  });
  if (!bytes_.empty()) madvise(base, bytes_.size(), MADV_DONTNEED);
  // Only an index of the whole file as it still is; a folder we cannot write to keeps none.
  if (stamp_ && !guard_.Faulted() && stamp_ == StampOf(local))
    StoreIndexCache(local, *index, *stamp_);
  bytesRead_ = bytes_.size();
  return index;
}

// Needs index_ and must run on the GUI thread. The chart is created first, because the chart
// widget keeps a reference to it.
void CMeasurementWindow::ShowFile() {
  const int viewStyle = viewStyle_;
  const ReportData& report = index_->Report();
  // The type is the first two identification bytes, low byte first: 0x34 and 0x12 give 0x1234. A
  // file without an identification gets type 0.
  const std::uint16_t type =
      report.hasIdentification
          ? static_cast<std::uint16_t>(report.identification[0] | report.identification[1] << 8)
          : 0;
  chart_ = std::make_unique<CViewerChart>(*index_, ViewerLayoutFor(*index_, viewStyle), type);

  auto* body = new QWidget(this);
  auto* layout = new QVBoxLayout(body);
  layout->setContentsMargins(4, 4, 4, 4);

  auto* bar = new QHBoxLayout;
  auto* fit = new QPushButton(QStringLiteral("Alles zeigen"), body);
  fit->setObjectName(QStringLiteral("fitAllButton"));
  auto* csv = new QPushButton(QStringLiteral("Bereich als CSV..."), body);
  csv->setObjectName(QStringLiteral("exportCsvButton"));
  auto* png = new QPushButton(QStringLiteral("Diagramm als PNG..."), body);
  png->setObjectName(QStringLiteral("exportPngButton"));
  cursor_ = new QLabel(body);
  cursor_->setObjectName(QStringLiteral("cursorLabel"));
  cursor_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  bar->addWidget(fit);
  bar->addWidget(csv);
  bar->addWidget(png);
  bar->addSpacing(12);
  bar->addWidget(cursor_, 1);
  layout->addLayout(bar);

  note_ = new QLabel(BrokenNote(), body);
  note_->setObjectName(QStringLiteral("brokenNote"));
  note_->setWordWrap(true);
  note_->setStyleSheet(QStringLiteral("QLabel { color: #a00000; font-weight: bold; }"));
  // An empty note is hidden, so a file without complaints loses no space to it.
  note_->setVisible(!note_->text().isEmpty());
  layout->addWidget(note_);

  auto* split = new QSplitter(Qt::Horizontal, body);
  chartWidget_ = new CMeasurementChartWidget(*chart_, split);
  report_ = new QPlainTextEdit(split);
  report_->setObjectName(QStringLiteral("reportText"));
  report_->setReadOnly(true);
  report_->setLineWrapMode(QPlainTextEdit::NoWrap);
  QFont mono(QStringLiteral("Monospace"));
  mono.setStyleHint(QFont::TypeWriter);
  report_->setFont(mono);
  // The report's lines end in CR LF; the CR goes, so that the text can be split and measured at
  // the LF alone.
  const QString text = Utf8(FormatUploadReport(report)).remove(QLatin1Char('\r'));
  report_->setPlainText(text);
  // Wide enough for the report's longest line (the tab stops of the channel lines included).
  const QFontMetrics metrics(report_->font());
  int widest = 0;
  // Each tab is counted as a full 8 spaces, the most it can take up. A line of one letter, a tab
  // and one letter is thus measured as 10 characters, which may be too wide but not too narrow.
  for (const QString& line : text.split(QLatin1Char('\n')))
    widest = std::max(widest, metrics.horizontalAdvance(QString(line).replace(
                                  QLatin1Char('\t'), QString(kTabSpaces, QLatin1Char(' ')))));
  reportWidth_ = widest + kReportMargin;
  split->addWidget(chartWidget_);
  split->addWidget(report_);
  split->setStretchFactor(0, 1);
  split->setStretchFactor(1, 0);
  split->setChildrenCollapsible(false);
  split_ = split;
  PlaceDivider();
  // Once the user has dragged the divider, PlaceDivider returns early and later resizes no longer
  // reset it.
  connect(split, &QSplitter::splitterMoved, this, [this] { dividerMoved_ = true; });
  layout->addWidget(split, 1);
  setWidget(body);

  connect(fit, &QPushButton::clicked, chartWidget_, &CMeasurementChartWidget::FitAll);
  connect(csv, &QPushButton::clicked, this, [this] { AskAndExport(true); });
  connect(png, &QPushButton::clicked, this, [this] { AskAndExport(false); });
  connect(chartWidget_, &CMeasurementChartWidget::ViewChanged, this,
          &CMeasurementWindow::UpdateCursorText);
  // No ViewChanged has arrived yet, so the label gets its first text here.
  UpdateCursorText();
}

// Gives the report the width it wants, up to a third of the total. With a total of 1200, a report
// wanting 500 gets 400 and the chart 800; one wanting 300 gets 300 and the chart 900. Does nothing
// while the file is still being read, since there is no splitter then.
void CMeasurementWindow::PlaceDivider() {
  if (split_ == nullptr || dividerMoved_) return;
  // The splitter may not have been laid out yet and still report a small width, so the window's
  // own width serves as the lower bound.
  const int total = std::max(split_->width(), width());
  const int report = std::min(reportWidth_, total / kReportShareDivisor);
  split_->setSizes({total - report, report});
}

void CMeasurementWindow::resizeEvent(QResizeEvent* event) {
  QMdiSubWindow::resizeEvent(event);
  PlaceDivider();
}

// closing_ is set before the join so that a running scan sees it at its next callback. The join
// must come before the members go, because the worker uses the mapping, the guard and read_. If
// the queued call has already joined the thread, joinable() is false.
CMeasurementWindow::~CMeasurementWindow() {
  closing_ = true;
  if (worker_.joinable()) worker_.join();
}

// A cut file comes first and alone, since what the index says about zeros would mislead. Otherwise
// the read error, if there is one, is followed by the refused channels; an empty result means
// there is nothing to report.
QString CMeasurementWindow::BrokenNote() const {
  if (guard_.Faulted()) return ChangedText();
  QString refused;
  // Each sentence begins with a space so that it can follow the error text; trimmed() removes it
  // when there is no error. The id is padded to four hex digits: 0x12 appears as 0x0012.
  for (const CMeasurementIndex::RefusedRate& r : index_->RefusedRates())
    refused += QStringLiteral(" Kanal 0x%1 nicht gezeigt: die Rate %2 Hz liegt außerhalb %3.")
                   .arg(r.id, 4, 16, QLatin1Char('0'))
                   .arg(Utf8(FormatGeneral(r.rate, 6)), QLatin1String(kChannelRateRange));
  const ReportError error = index_->Report().error;
  if (error == ReportError::None) return refused.trimmed();
  // The report's first line serves as the error message: the text up to the first CR, or all of it
  // if there is none.
  const std::string first = FormatUploadReport(index_->Report());
  const QString message = Utf8(first.substr(0, first.find('\r')));
  return QStringLiteral("%1 Lesen bei Byte %2 von %3 beendet; gezeigt wird, was davor steht.")
             .arg(message, Utf8(FormatInteger(static_cast<long long>(index_->StopOffset()))),
                  Utf8(FormatInteger(static_cast<long long>(index_->File().size())))) +
         refused;
}

QString CMeasurementWindow::ChangedText() const {
  return QStringLiteral(
             "Die Messdatei %1 wurde während des Lesens von einem anderen Programm gekürzt; was "
             "fehlt, wird als Nullen gelesen. Bitte die Datei neu öffnen.")
      .arg(QDir::toNativeSeparators(path_));
}

QString CMeasurementWindow::CursorText() const {
  return cursor_->text();
}

// Without a cursor the label explains the mouse instead; with one it shows date, time to three
// decimals and the channel values.
void CMeasurementWindow::UpdateCursorText() {
  const std::optional<double> t = chart_->CursorTime();
  if (!t) {
    cursor_->setText(QStringLiteral("Strg + Mausrad: zoomen, Ziehen: verschieben"));
    return;
  }
  QStringList parts;
  parts << Utf8(FormatViewerDate(*index_, *t) + " " + FormatViewerClock(*index_, *t, 3) + " GMT");
  for (const CViewerChart::CursorValue& v : chart_->CursorValues())
    parts << Utf8(v.name + " " + v.text);
  cursor_->setText(parts.join(QStringLiteral("  |  ")));
}

// Writes the samples in the visible time range. Returns false with a message in 'error' on refusal
// or failure, and reports success in the status line.
bool CMeasurementWindow::ExportCsv(const QString& path, QString& error, const CsvFormat& format) {
  // Must come before the stream is opened: truncating the shown file would cut the mapping that
  // the export reads from.
  if (TargetIsShownFile(path_, path, error)) return false;
  const auto [from, to] = chart_->VisibleTimes();
  // Counted before the target is created, so a range that is too large leaves an existing file
  // untouched.
  const std::int64_t samples = index_->SamplesInRange(from, to);
  if (samples > kMaxCsvSamples) {
    error = QStringLiteral(
                "Der sichtbare Bereich enthält %1 Messwerte; als CSV gehen höchstens %2 "
                "auf einmal. Bitte einen kleineren Bereich zeigen (Strg + Mausrad).")
                .arg(Utf8(FormatInteger(samples)), Utf8(FormatInteger(kMaxCsvSamples)));
    return false;
  }
  std::ofstream out(path.toStdString(), std::ios::binary | std::ios::trunc);
  if (!out) {
    error = QStringLiteral("%1 lässt sich nicht anlegen.").arg(QDir::toNativeSeparators(path));
    return false;
  }
  const ExportOutcome written = ExportMeasurementCsv(index_->File(), out, from, to, format);
  // Closing flushes the buffer, so a write that fails at the very end still shows in the stream's
  // state tested below.
  out.close();
  // Checked after writing, because the export itself reads the mapping and may be the first to
  // meet the missing part.
  if (guard_.Faulted()) {
    RemoveRegularFile(path);  // made from zeros where the file was cut
    error = ChangedText();
    return false;
  }
  if (!out) {
    RemoveRegularFile(path);  // a CSV cut short (a full disk) is no export
    error = QStringLiteral("%1 ließ sich nicht ganz schreiben und wurde entfernt.")
                .arg(QDir::toNativeSeparators(path));
    return false;
  }
  ShowStatus(QStringLiteral("%1 Messwerte von %2 Kanälen in %3 Zeilen (%4) nach %5 geschrieben.")
                 .arg(Utf8(FormatInteger(written.samples)),
                      Utf8(FormatInteger(static_cast<long long>(written.columns))),
                      Utf8(FormatInteger(static_cast<long long>(written.rows))),
                      format.separator == ';' ? QStringLiteral("Semikolon, Dezimalkomma")
                                              : QStringLiteral("Komma, Dezimalpunkt"),
                      QDir::toNativeSeparators(path)));
  return true;
}

// Puts a title line above the chart as it is on screen. For a chart of 900 x 600 and a font 14
// pixels high, the title takes 14 + 2 * 6 = 26 and the image is 900 x 626.
QImage CMeasurementWindow::TitledChart() {
  const QImage chart = chartWidget_->Render();
  const auto [from, to] = chart_->VisibleTimes();
  const QString title =
      Utf8(ViewerTitle(*index_, QFileInfo(path_).fileName().toStdString(), from, to));
  QFont font = chartWidget_->Fonts().Font(ChartFont::Name);
  const QFontMetrics metrics(font);
  const int titleHeight = metrics.height() + 2 * kTitleMargin;
  QImage image(chart.width(), chart.height() + titleHeight, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.setFont(font);
  painter.setPen(Qt::black);
  // A title wider than the chart is shortened in the middle rather than cut at the edge.
  painter.drawText(QRect(kTitleMargin, 0, chart.width() - 2 * kTitleMargin, titleHeight),
                   Qt::AlignLeft | Qt::AlignVCenter,
                   metrics.elidedText(title, Qt::ElideMiddle, chart.width() - 2 * kTitleMargin));
  painter.drawImage(0, titleHeight, chart);
  return image;
}

// Saves the rendered view rather than the samples, so there is no limit on their number. The check
// for the shown file applies here as well.
bool CMeasurementWindow::ExportPng(const QString& path, QString& error) {
  if (TargetIsShownFile(path_, path, error)) return false;
  if (!TitledChart().save(path, "PNG")) {
    error = QStringLiteral("%1 ließ sich nicht schreiben.").arg(QDir::toNativeSeparators(path));
    return false;
  }
  ShowStatus(
      QStringLiteral("Diagramm als PNG nach %1 geschrieben.").arg(QDir::toNativeSeparators(path)));
  return true;
}

// The text is kept in status_ even if no main window is found among the parents. The search stops
// at the nearest one, whose status bar shows the text for 15 seconds.
void CMeasurementWindow::ShowStatus(const QString& text) {
  status_ = text;
  for (QWidget* w = parentWidget(); w != nullptr; w = w->parentWidget()) {
    if (auto* main = qobject_cast<QMainWindow*>(w)) {
      main->statusBar()->showMessage(text, kStatusMs);
      break;
    }
  }
}

// Suggests the measurement file's own folder and base name with the new extension. An empty answer
// means that the user cancelled, and nothing is written or reported.
void CMeasurementWindow::AskAndExport(bool csv) {
  const QFileInfo info(path_);
  const QString suggested = info.dir().filePath(
      info.completeBaseName() + (csv ? QStringLiteral(".csv") : QStringLiteral(".png")));
  QString chosen;
  const QString target =
      csv ? saveChooser_(this, QStringLiteral("Bereich als CSV speichern"), suggested,
                         kCsvFilter + QStringLiteral(";;") + kExcelGermanFilter, &chosen)
          : saveChooser_(this, QStringLiteral("Diagramm als PNG speichern"), suggested,
                         QStringLiteral("PNG (*.png)"), &chosen);
  if (target.isEmpty()) return;
  QString error;
  // Both CSV filters share the extension, so the filter chosen in the dialog, not the file name,
  // decides on separator and decimal sign. Anything but the German Excel filter gives the default
  // format.
  const CsvFormat format = chosen == kExcelGermanFilter ? CsvFormat::ExcelGerman() : CsvFormat{};
  if (!(csv ? ExportCsv(target, error, format) : ExportPng(target, error))) {
    ShowStatus(error);
    boxes_.Show(this, error);
  }
}

}  // namespace quorvel
