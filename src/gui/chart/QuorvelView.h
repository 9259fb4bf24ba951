// The live strip chart of a device window. It asks the device to describe its channels, waits
// until every announced channel is described, builds one plot per channel its layout names, and
// then, every 100 ms, polls the device for samples and scrolls at 20 pixels per second of data.
// The plots themselves (geometry, ticks, bands, curves) are the Qt-free CChartPlots; this widget
// adds the timer, the off-screen bitmap, the painting and the device commands.
#pragma once

#include <QElapsedTimer>
#include <QImage>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "chart/ChartPlots.h"
#include "gui/base/ChartFonts.h"
#include "gui/base/JobHistory.h"
#include "gui/base/PaneContext.h"
#include "measure/MeasurementFile.h"

class QMenu;
class QProgressDialog;

namespace quorvel {

class CMeasureChannel;
class CQuorvelDoc;
class CSessionJournal;
class CUsbLink;
struct JournalOptions;

// Popup menu 119 "Bearbeiten": the standard edit entries, which the chart handles none of.
namespace chart_menu {
inline constexpr int kMenuId = 119;
inline constexpr int kEditCut = 57635;
inline constexpr int kEditCopy = 57634;
inline constexpr int kEditPaste = 57637;
}  // namespace chart_menu

struct ChartViewOptions {
  int viewStyle = 1;
  // Off in tests, which tick the view themselves.
  bool runTimer = true;
};

class CQuorvelView : public QWidget, public DeviceWindowPane {
  Q_OBJECT
 public:
  static constexpr int kTimerPeriodMs = 100;

  // 'doc' and 'link' must outlive the view.
  CQuorvelView(CQuorvelDoc& doc, CUsbLink& link, const ChartViewOptions& options,
               QWidget* parent = nullptr);
  ~CQuorvelView() override;
  CQuorvelView(const CQuorvelView&) = delete;
  CQuorvelView& operator=(const CQuorvelView&) = delete;

  // Journals the channels described from now on into a session folder under options.folder, so
  // a crash loses at most the last second. Call before OnInitialUpdate.
  void StartJournal(const JournalOptions& options);
  const CSessionJournal* Journal() const { return journal_.get(); }

  // Asks the device for its channel descriptions and starts the timer.
  void OnInitialUpdate();
  // One timer tick: build while waiting, else poll the device and advance the chart.
  void OnTimer();

  // While paused the timer neither polls nor advances; painting goes on. The upload dialog sets
  // it for the time of an upload.
  void SetPaused(bool paused) { paused_ = paused; }
  bool Paused() const { return paused_; }
  bool Built() const { return built_; }
  // A save of the live channels is under way: waiting for the controller id, or being written
  // off the user-interface thread.
  bool Saving() const { return saveThread_.joinable() || awaitingControllerId_; }

  // Full repaint of the client area onto 'painter' (the widget, or an image of the same size);
  // only 'exposed' needs to be right afterwards.
  void OnDraw(QPainter& painter, const QRect& exposed);
  void OnDraw(QPainter& painter) { OnDraw(painter, rect()); }

  // Popup menu 119; the caller owns it.
  std::unique_ptr<QMenu> CreateContextMenu();

  // Where the upload dialog (command 32784) is kept and its messages go; without them the view
  // offers no upload.
  void SetDialogs(ModelessDialogSlots* dialogs, MessageBoxes* boxes) {
    dialogs_ = dialogs;
    boxes_ = boxes;
  }

  // DeviceWindowPane: commands 32775 (save settings in the device), 32784 (upload from the
  // external flash) and 57603 (save the recorded channels as a measurement file).
  bool HandleCommand(int commandId) override;
  bool CommandEnabled(int commandId) const override;
  void DeviceDisconnected() override;
  void DeviceReconnected() override;
  std::int64_t UnsavedSamples() const override;
  void SaveRecording(std::function<void(bool saved)> done) override;

  // Places the plots in the client area again and redraws the bitmap from the sample store (as a
  // resize does).
  void LayoutCharts();

  // Inspection.
  const CChartPlots* Plots() const { return plots_.get(); }
  const ChartFonts& Fonts() const { return fonts_; }
  const QImage& Bitmap() const { return bitmap_; }
  int TickCount() const { return ticks_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  // Over a row too low for all its lines: every channel of the row with its value.
  bool event(QEvent* event) override;

 private:
  void OpenUploadDialog();
  void SaveMeasurement();
  // The save, once the controller id is known or 'identityPolls' waits for it have passed.
  void StartSave(int identityPolls);
  // Polled while a save runs: moves the progress bar, and reports the save once it is done.
  void OnSaveTimer();
  void FinishSave();
  void ShowJournalState();
  bool BuildCharts();
  void AdvanceCharts();
  // Moves the plot column of the bitmap 'pixels' to the left; the plots draw what it uncovers.
  void ScrollBitmap(int pixels);
  void RedrawBitmap();
  QRect PlotColumnOnScreen() const;
  // Sends one 2-word message unless the document's device is gone; failures are not retried.
  // True when the message was written.
  bool Send(std::uint16_t word0, std::uint16_t word1);

  CQuorvelDoc& doc_;
  CUsbLink& link_;
  ChartViewOptions options_;
  QTimer timer_;
  ChartFonts fonts_;
  std::vector<CMeasureChannel*> channels_;  // as they were when the charts were built
  CMeasureChannel* timeBase_ = nullptr;
  std::unique_ptr<CChartPlots> plots_;
  QImage bitmap_;  // the chart area: client width × client height less the value-box strip
  ChartRect bitmapArea_;
  std::vector<std::string> readouts_;  // as last painted, to notice a refresh
  ModelessDialogSlots* dialogs_ = nullptr;
  MessageBoxes* boxes_ = nullptr;
  bool paused_ = false;
  bool built_ = false;
  int ticks_ = 0;

  std::shared_ptr<CSessionJournal> journal_;  // shared with the document's stores
  int shownJournalState_ = 0;                 // JournalState last put in the status bar

  // The save in progress. The thread writes saveOutcome_ before it sets saveDone_ (release); the
  // counters only move the progress bar.
  std::thread saveThread_;
  QTimer saveTimer_;
  std::unique_ptr<QProgressDialog> saveProgress_;
  std::atomic<std::int64_t> saveWritten_{0};
  std::atomic<std::int64_t> saveTotal_{0};
  std::atomic<bool> saveCancel_{false};
  std::atomic<bool> saveDone_{false};
  std::function<void(bool saved)> afterSave_;  // told once the save in progress has ended
  std::int64_t savedSamples_ = 0;              // what the last complete save wrote
  bool savedWithoutControllerId_ = false;      // the save in progress names no controller id
  bool awaitingControllerId_ = false;          // a save waits for the device's controller id
  SaveOutcome saveOutcome_;
  QElapsedTimer saveStarted_;  // for the production record
  UsbPlace savePlace_;
};

// The chart pane of a device window; it starts (OnInitialUpdate) once the event loop runs.
QWidget* CreateQuorvelView(const PaneContext& context, QWidget* parent);

}  // namespace quorvel
