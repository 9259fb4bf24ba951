// A measurement file in a tab beside the device windows: the chart of its channels in its device
// family's layout, the text report beside it, a note where a broken file stopped being read, and
// the export of the visible range as CSV and of the chart as PNG. The file is memory-mapped and
// read once for the index, which a large file keeps beside it for the next opening (IndexCache.h);
// opening it never touches the device link.
#pragma once

#include <QFile>
#include <QImage>
#include <QMdiSubWindow>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "gui/viewer/MappedFileGuard.h"
#include "measure/MeasurementExport.h"
#include "viewer/IndexCache.h"
#include "viewer/MeasurementIndex.h"
#include "viewer/ViewerChart.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QSplitter;

namespace quorvel {

class CMeasurementChartWidget;
class MessageBoxes;

class CMeasurementWindow : public QMdiSubWindow {
  Q_OBJECT
 public:
  // Asks for the name of a file to write: (window, title, suggested path, filters, the filter
  // chosen) → path or "".
  using SaveChooser = std::function<QString(QWidget*, const QString&, const QString&,
                                            const QString&, QString* chosenFilter)>;
  // The save dialog's two CSV forms.
  static const QString kCsvFilter;
  static const QString kExcelGermanFilter;

  // Files from this size on are read on a worker thread while the window shows the progress.
  static constexpr qint64 kBackgroundBytes = 32ll << 20;
  enum class Reading { BySize, Background };
  // Files from this size on keep their index beside them for the next opening (see IndexCache.h).
  static constexpr qint64 kCacheBytes = kBackgroundBytes;

  // Opens 'path'; nullptr with 'error' (one German sentence) when it cannot be read. 'boxes'
  // shows export failures and must outlive the window.
  static std::unique_ptr<CMeasurementWindow> Open(const QString& path, int viewStyle,
                                                  MessageBoxes& boxes, QString& error,
                                                  Reading reading = Reading::BySize);
  ~CMeasurementWindow() override;

  const QString& Path() const { return path_; }
  // The file has been read: the chart and the report are there.
  bool IsRead() const { return index_ != nullptr; }
  // The index came from the cache beside the file.
  bool IndexWasCached() const { return cached_; }
  const CMeasurementIndex& Index() const { return *index_; }
  CViewerChart& Chart() { return *chart_; }
  CMeasurementChartWidget* ChartWidget() const { return chartWidget_; }
  QPlainTextEdit* ReportView() const { return report_; }
  // The note on a broken file ("" for a sound one).
  QString BrokenNote() const;
  // Said when the file was cut short while it was read.
  QString ChangedText() const;
  QString CursorText() const;

  // The CSV export holds the range's values in memory to sort them by time: larger ranges are
  // refused with a request to zoom in.
  static constexpr std::int64_t kMaxCsvSamples = 10'000'000;

  // The visible range as CSV / the chart under its title as PNG; false with 'error' set when it
  // failed. The status bar says what was written where.
  bool ExportCsv(const QString& path, QString& error, const CsvFormat& format = {});
  bool ExportPng(const QString& path, QString& error);
  // The chart as the PNG export has it: the title above the chart at the chart's size.
  QImage TitledChart();
  // The last export's result, as the status bar shows it.
  const QString& StatusText() const { return status_; }
  // Tests answer the save dialogs themselves; empty: the file dialog.
  void SetSaveChooser(SaveChooser chooser) { saveChooser_ = std::move(chooser); }

 private:
  CMeasurementWindow(const QString& path, std::unique_ptr<QFile> file,
                     std::span<const std::uint8_t> bytes, std::optional<FileStamp> stamp,
                     int viewStyle, MessageBoxes& boxes, Reading reading);
  // Builds the index, or takes the one kept beside the file while it is still the file's: on the
  // calling thread, and on the worker thread for large files.
  std::unique_ptr<CMeasurementIndex> ReadIndex();
  void resizeEvent(QResizeEvent* event) override;
  // The report as wide as its lines but never more than a third of the window, until the user
  // moves the divider.
  void PlaceDivider();
  void ShowFile();
  void AskAndExport(bool csv);
  void UpdateCursorText();
  void ShowStatus(const QString& text);

  QString path_;
  std::unique_ptr<QFile> file_;
  std::span<const std::uint8_t> bytes_;
  // The file's size and time when it was mapped; none when it changed meanwhile (no cache then).
  std::optional<FileStamp> stamp_;
  // Declared after file_: unguarded before the file is unmapped.
  CMappedFileGuard guard_;
  int viewStyle_;
  std::unique_ptr<CMeasurementIndex> index_;
  // The worker's result until the window takes it over on the UI thread.
  std::unique_ptr<CMeasurementIndex> read_;
  std::thread worker_;
  std::atomic<bool> closing_{false};
  std::atomic<bool> cached_{false};
  std::atomic<std::uint64_t> bytesRead_{0};
  QLabel* progress_ = nullptr;
  QSplitter* split_ = nullptr;
  int reportWidth_ = 0;
  bool dividerMoved_ = false;
  std::unique_ptr<CViewerChart> chart_;
  CMeasurementChartWidget* chartWidget_ = nullptr;
  QPlainTextEdit* report_ = nullptr;
  QLabel* note_ = nullptr;
  QLabel* cursor_ = nullptr;
  SaveChooser saveChooser_;
  QString status_;
  MessageBoxes& boxes_;
};

}  // namespace quorvel
