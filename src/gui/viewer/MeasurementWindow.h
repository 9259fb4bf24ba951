// A measurement file in a tab beside the device windows: the chart of its channels in its device
// family's layout, the text report beside it, a note where a broken file stopped being read, and
// the export of the visible range as CSV and of the chart as PNG. The file is memory-mapped and
// read once for the index; opening it never touches the device link.
#pragma once

#include <QFile>
#include <QMdiSubWindow>
#include <functional>
#include <memory>

#include "viewer/MeasurementIndex.h"
#include "viewer/ViewerChart.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace quorvel {

class CMeasurementChartWidget;
class MessageBoxes;

class CMeasurementWindow : public QMdiSubWindow {
  Q_OBJECT
 public:
  // Asks for the name of a file to write: (window, title, suggested path, filter) → path or "".
  using SaveChooser =
      std::function<QString(QWidget*, const QString&, const QString&, const QString&)>;

  // Opens 'path'; nullptr with 'error' (one German sentence) when it cannot be read. 'boxes'
  // shows export failures and must outlive the window.
  static std::unique_ptr<CMeasurementWindow> Open(const QString& path, int viewStyle,
                                                  MessageBoxes& boxes, QString& error);
  ~CMeasurementWindow() override;

  const QString& Path() const { return path_; }
  const CMeasurementIndex& Index() const { return *index_; }
  CViewerChart& Chart() { return *chart_; }
  CMeasurementChartWidget* ChartWidget() const { return chartWidget_; }
  QPlainTextEdit* ReportView() const { return report_; }
  // The note on a broken file ("" for a sound one).
  QString BrokenNote() const;
  QString CursorText() const;

  // The visible range as CSV / the chart as PNG; false with 'error' set when it failed.
  bool ExportCsv(const QString& path, QString& error);
  bool ExportPng(const QString& path, QString& error);
  // Tests answer the save dialogs themselves; empty: the file dialog.
  void SetSaveChooser(SaveChooser chooser) { saveChooser_ = std::move(chooser); }

 private:
  CMeasurementWindow(const QString& path, std::unique_ptr<QFile> file,
                     std::span<const std::uint8_t> bytes, int viewStyle, MessageBoxes& boxes);
  void AskAndExport(bool csv);
  void UpdateCursorText();

  QString path_;
  std::unique_ptr<QFile> file_;
  std::unique_ptr<CMeasurementIndex> index_;
  std::unique_ptr<CViewerChart> chart_;
  CMeasurementChartWidget* chartWidget_ = nullptr;
  QPlainTextEdit* report_ = nullptr;
  QLabel* note_ = nullptr;
  QLabel* cursor_ = nullptr;
  SaveChooser saveChooser_;
  MessageBoxes& boxes_;
};

}  // namespace quorvel
