#include "gui/chart/QuorvelView.h"

#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QMainWindow>
#include <QMenu>
#include <QPaintEvent>
#include <QPainter>
#include <QProgressDialog>
#include <QStatusBar>
#include <QToolTip>
#include <algorithm>
#include <cstring>
#include <utility>

#include "chart/MeasureChannel.h"
#include "doc/QuorvelDoc.h"
#include "gui/base/AppSettings.h"
#include "gui/base/CommandIds.h"
#include "gui/base/DialogSlots.h"
#include "gui/base/JobHistory.h"
#include "gui/base/MessageBoxes.h"
#include "gui/base/QPainterCanvas.h"
#include "gui/base/SessionJournalSetup.h"
#include "gui/base/SessionState.h"
#include "gui/measure/UploadMeasurementDlg.h"
#include "journal/SessionJournal.h"
#include "link/UsbLink.h"
#include "measure/MeasurementFile.h"
#include "protocol/DeviceMessage.h"
#include "protocol/MessageCatalogue.h"

namespace quorvel {
namespace {

constexpr int kPollMessageWords = 2;
// Asks the device to describe its measurement channels.
constexpr std::uint16_t kDescribeWord0 = HeaderWord0(kPollMessageWords, msg::kChannels);
constexpr std::uint16_t kDescribeWord1 = HeaderWord1(MessageKind::Record, 0);
// The two polls of every tick: the samples gathered since the last one, and the status word.
constexpr std::uint16_t kSamplePollWord0 = HeaderWord0(kPollMessageWords, msg::kChannels);
constexpr std::uint16_t kSamplePollWord1 = HeaderWord1(MessageKind::Transfer, 0);
constexpr std::uint16_t kStatusPollWord0 = HeaderWord0(kPollMessageWords, msg::kStatus);
constexpr std::uint16_t kStatusPollWord1 = HeaderWord1(MessageKind::Query, 0);
// The device stores its current settings on a Save of the clock id.
constexpr std::uint16_t kSaveSettingsWord0 = HeaderWord0(kPollMessageWords, msg::kClock);
constexpr std::uint16_t kSaveSettingsWord1 = HeaderWord1(MessageKind::Save, 0);

constexpr QRgb kBlankBackground = 0xFFFFFFFF;  // the client before the charts exist
constexpr int kBytesPerPixel = 4;              // Format_RGB32
// The invalidated plot area starts one pixel right of the divider, which stays as painted.
constexpr int kScrollRepaintInset = 1;
constexpr int kSavePollMs = 50;
constexpr int kIdentityPolls = 20;  // a second for the controller id before a save
constexpr std::uint16_t kControllerIdWord0 = HeaderWord0(kPollMessageWords, msg::kIdentification);
constexpr std::uint16_t kControllerIdWord1 = HeaderWord1(MessageKind::Record, 1);
// A save that ends sooner shows no progress window at all.
constexpr int kSaveProgressDelayMs = 400;
constexpr int kProgressSteps = 1000;

struct MenuEntry {
  int id;
  const char* text;
};
constexpr MenuEntry kEditEntries[] = {
    {chart_menu::kEditCut, "&Ausschneiden\tStrg+X"},
    {chart_menu::kEditCopy, "&Kopieren\tStrg+C"},
    {chart_menu::kEditPaste, "&Einfügen\tStrg+V"},
};

std::vector<std::string> ReadoutTexts(const CChartPlots& plots) {
  std::vector<std::string> texts;
  texts.reserve(plots.Plots().size());
  for (const auto& plot : plots.Plots()) texts.push_back(plot->ReadoutText());
  return texts;
}

QRect ToQRect(const ChartRect& r) {
  return QRect(r.left, r.top, r.Width(), r.Height());
}

}  // namespace

CQuorvelView::CQuorvelView(CQuorvelDoc& doc, CUsbLink& link, const ChartViewOptions& options,
                           QWidget* parent)
    : QWidget(parent), doc_(doc), link_(link), options_(options), fonts_(CreateChartFonts(1.0)) {
  setObjectName(QStringLiteral("chartView"));
  // Every paint covers what it exposes, so Qt need not clear it first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  // A click on the chart takes the focus, so the panel field being edited commits.
  setFocusPolicy(Qt::ClickFocus);
  timer_.setInterval(kTimerPeriodMs);
  connect(&timer_, &QTimer::timeout, this, &CQuorvelView::OnTimer);
  saveTimer_.setInterval(kSavePollMs);
  connect(&saveTimer_, &QTimer::timeout, this, &CQuorvelView::OnSaveTimer);
}

CQuorvelView::~CQuorvelView() {
  // The save reads the document's stores, which go right after the view.
  saveCancel_.store(true, std::memory_order_relaxed);
  if (saveThread_.joinable()) saveThread_.join();
}

void CQuorvelView::StartJournal(const JournalOptions& options) {
  if (doc_.SegmentSource() != nullptr || doc_.ChannelCount() != 0) {
    // A view made again for the same document carries on with its journal.
    journal_ = std::dynamic_pointer_cast<CSessionJournal>(doc_.SegmentSource());
    return;
  }
  std::string error;
  journal_ = CSessionJournal::Start(doc_, options, error);
  if (journal_ == nullptr) {
    if (auto* main = qobject_cast<QMainWindow*>(window()))
      main->statusBar()->showMessage(
          QStringLiteral("Kein Sitzungsprotokoll: %1").arg(QString::fromStdString(error)));
    return;
  }
  journal_->SetIdentification(doc_.device);
  doc_.SetSegmentSource(journal_);
  shownJournalState_ = static_cast<int>(JournalState::Recording);
}

void CQuorvelView::ShowJournalState() {
  if (journal_ == nullptr) return;
  const JournalState state = journal_->State();
  if (static_cast<int>(state) == shownJournalState_) return;
  shownJournalState_ = static_cast<int>(state);
  // Stays until something else is shown: the technician must see that the journal stopped.
  if (auto* main = qobject_cast<QMainWindow*>(window()))
    main->statusBar()->showMessage(QString::fromStdString(JournalStatusText(state)));
}

bool CQuorvelView::Send(std::uint16_t word0, std::uint16_t word1) {
  // A kept window whose device went away must not talk to whichever device the link has now.
  if (!doc_.connected.load(std::memory_order_acquire)) return false;
  return link_.Send(word0, word1) == UsbResult::Ok;
}

void CQuorvelView::OnInitialUpdate() {
  built_ = false;
  paused_ = false;
  Send(kDescribeWord0, kDescribeWord1);
  if (options_.runTimer) timer_.start();
}

void CQuorvelView::OnTimer() {
  ++ticks_;
  ShowJournalState();
  if (!built_) BuildCharts();
  if (!built_ || paused_) return;
  Send(kSamplePollWord0, kSamplePollWord1);
  Send(kStatusPollWord0, kStatusPollWord1);
  AdvanceCharts();
}

bool CQuorvelView::BuildCharts() {
  // 0xFFFF until the device announced its count, which no channel count reaches.
  if (doc_.ChannelCount() != doc_.announcedChannelCount.load(std::memory_order_acquire)) {
    return false;
  }
  channels_ = doc_.Channels();
  if (journal_ != nullptr) journal_->SetIdentification(doc_.device);
  timeBase_ = ChooseTimeBase(channels_);
  doc_.timeBaseChannel.store(timeBase_, std::memory_order_release);
  const ChartLayout& layout = ChooseChartLayout(doc_.device.deviceType, options_.viewStyle);
  fonts_ = CreateChartFonts(layout.scale);
  plots_ = std::make_unique<CChartPlots>(channels_, layout);
  built_ = true;
  LayoutCharts();
  return true;
}

void CQuorvelView::LayoutCharts() {
  if (!plots_) return;
  const ChartFontMeasure measure(fonts_);
  const ChartRect area = plots_->LayoutCharts({0, 0, width(), height()}, &measure);
  bitmapArea_ = area;
  if (area.Width() > 0 && area.Height() > 0) {
    bitmap_ = QImage(area.Width(), area.Height(), QImage::Format_RGB32);
    bitmap_.fill(kBlankBackground);
  } else {
    bitmap_ = QImage();  // too small to chart anything
  }
  RedrawBitmap();
  update();
}

void CQuorvelView::RedrawBitmap() {
  if (bitmap_.isNull() || !plots_) return;
  QPainter painter(&bitmap_);
  painter.translate(-bitmapArea_.left, -bitmapArea_.top);
  QPainterCanvas canvas(painter, fonts_);
  plots_->DrawBitmap(canvas);
}

QRect CQuorvelView::PlotColumnOnScreen() const {
  if (!plots_) return {};
  return ToQRect(plots_->PlotColumn());
}

void CQuorvelView::ScrollBitmap(int pixels) {
  const ChartRect column = plots_->PlotColumn();
  const int left = column.left - bitmapArea_.left;
  const int width = column.Width();
  if (pixels <= 0 || pixels >= width || left < 0) return;  // a jump this wide is redrawn whole
  const auto keep = static_cast<std::size_t>(width - pixels) * kBytesPerPixel;
  for (int y = 0; y < bitmap_.height(); ++y) {
    uchar* row = bitmap_.scanLine(y) + static_cast<std::ptrdiff_t>(left) * kBytesPerPixel;
    std::memmove(row, row + static_cast<std::ptrdiff_t>(pixels) * kBytesPerPixel, keep);
  }
}

void CQuorvelView::AdvanceCharts() {
  if (!plots_) return;
  const std::vector<std::string> before = ReadoutTexts(*plots_);
  const int shift = plots_->Advance(ElapsedSeconds(timeBase_));
  const bool readoutsChanged = ReadoutTexts(*plots_) != before;
  if (bitmap_.isNull()) {
    if (readoutsChanged) update();
    return;
  }
  if (shift > 0) ScrollBitmap(shift);
  ChartRect dirty;
  {
    QPainter painter(&bitmap_);
    painter.translate(-bitmapArea_.left, -bitmapArea_.top);
    QPainterCanvas canvas(painter, fonts_);
    dirty = plots_->DrawNewColumns(canvas);
  }
  if (readoutsChanged) {
    update();  // the value boxes and the readouts over the curves
  } else if (shift > 0) {
    update(PlotColumnOnScreen().adjusted(kScrollRepaintInset, 0, 0, 0));
  } else if (dirty.Width() > 0 && dirty.Height() > 0) {
    update(ToQRect(dirty));
  }
}

void CQuorvelView::OnDraw(QPainter& painter, const QRect& exposed) {
  if (!built_ || !plots_ || plots_->Plots().empty()) {
    painter.fillRect(exposed, QColor::fromRgb(kBlankBackground));
    return;
  }
  const QRect copy = PlotColumnOnScreen() & exposed;
  if (!copy.isEmpty() && !bitmap_.isNull()) {
    painter.drawImage(copy, bitmap_, copy.translated(-bitmapArea_.left, -bitmapArea_.top));
  }
  QPainterCanvas screen(painter, fonts_);
  plots_->DrawScreen(screen);
}

void CQuorvelView::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  OnDraw(painter, event->rect());
}

void CQuorvelView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (built_) LayoutCharts();
}

std::unique_ptr<QMenu> CQuorvelView::CreateContextMenu() {
  auto menu = std::make_unique<QMenu>(QStringLiteral("Bearbeiten"));
  menu->setObjectName(QStringLiteral("chartMenu%1").arg(chart_menu::kMenuId));
  for (const MenuEntry& entry : kEditEntries) {
    QAction* action = menu->addAction(QString::fromUtf8(entry.text));
    action->setData(entry.id);
    action->setEnabled(false);  // the chart has nothing to cut, copy or paste
  }
  return menu;
}

bool CQuorvelView::event(QEvent* event) {
  if (event->type() != QEvent::ToolTip || !plots_) return QWidget::event(event);
  auto* help = static_cast<QHelpEvent*>(event);
  const std::string text = plots_->RowTooltip(help->pos().x(), help->pos().y());
  if (text.empty()) {
    QToolTip::hideText();
    event->ignore();
  } else {
    QToolTip::showText(help->globalPos(), QString::fromStdString(text), this);
  }
  return true;
}

void CQuorvelView::contextMenuEvent(QContextMenuEvent* event) {
  const std::unique_ptr<QMenu> menu = CreateContextMenu();
  menu->exec(event->globalPos());
}

bool CQuorvelView::HandleCommand(int commandId) {
  if (commandId == cmd::kUploadFromFlash && dialogs_ != nullptr) {
    OpenUploadDialog();
    return true;
  }
  if (commandId == cmd::kFileSave) {
    SaveMeasurement();
    return true;
  }
  if (commandId != cmd::kSaveSettingsInDevice) return false;
  const bool sent = Send(kSaveSettingsWord0, kSaveSettingsWord1);
  // The device does not acknowledge the save: the status bar is all the user learns of it.
  auto hex = [](std::uint16_t w) { return QStringLiteral("%1").arg(w, 4, 16, QLatin1Char('0')); };
  const QString text = sent ? QStringLiteral("Einstellungen im Gerät speichern: %1 %2 gesendet")
                                  .arg(hex(kSaveSettingsWord0), hex(kSaveSettingsWord1))
                            : QStringLiteral(
                                  "Einstellungen im Gerät speichern: nicht gesendet, das Gerät ist "
                                  "nicht verbunden");
  if (auto* main = qobject_cast<QMainWindow*>(window())) main->statusBar()->showMessage(text);
  return true;
}

bool CQuorvelView::CommandEnabled(int commandId) const {
  if (commandId == cmd::kUploadFromFlash)
    return dialogs_ != nullptr && doc_.connected.load(std::memory_order_acquire);
  return commandId == cmd::kSaveSettingsInDevice || commandId == cmd::kFileSave;
}

void CQuorvelView::OpenUploadDialog() {
  if (dialogs_ == nullptr || boxes_ == nullptr) return;
  if (!doc_.connected.load(std::memory_order_acquire)) return;
  dialogs_->OpenUploadDialog([this](QWidget* owner) -> QWidget* {
    auto* dialog = new CUploadMeasurementDlg(
        this, [this](bool paused) { SetPaused(paused); }, doc_, link_, *boxes_,
        [] { return ReadFolder(Folder::Measurements); }, owner);
    dialog->OnInitDialog();
    return dialog;
  });
}

namespace {
// What a save would write now: every stored sample of the channels that have a store.
std::int64_t StoredSamples(const CMeasure& doc) {
  std::int64_t n = 0;
  for (const CMeasureChannel* c : doc.Channels())
    if (!c->OutOfMemory()) n += c->SampleCount();
  return n;
}
}  // namespace

std::int64_t CQuorvelView::UnsavedSamples() const {
  return StoredSamples(doc_) - savedSamples_;
}

void CQuorvelView::SaveRecording(std::function<void(bool saved)> done) {
  if (Saving()) {
    done(false);  // the running save reports itself; the user closes again once it has
    return;
  }
  afterSave_ = std::move(done);
  SaveMeasurement();
}

void CQuorvelView::SaveMeasurement() {
  if (Saving()) return;  // one save at a time; the running one reports itself
  StartSave(kIdentityPolls);
}

void CQuorvelView::StartSave(int identityPolls) {
  awaitingControllerId_ = false;
  // The file's identification record names the device: a controller id it has not reported yet
  // is asked for, and waited for a moment, rather than written as the unset placeholder.
  const bool idKnown = doc_.device.controllerId != DeviceInfo{}.controllerId;
  if (!idKnown && identityPolls > 0 && doc_.connected.load(std::memory_order_acquire)) {
    if (identityPolls == kIdentityPolls) Send(kControllerIdWord0, kControllerIdWord1);
    awaitingControllerId_ = true;
    QTimer::singleShot(kSavePollMs, this, [this, identityPolls] { StartSave(identityPolls - 1); });
    return;
  }
  savedWithoutControllerId_ = !idKnown;
  const QString folder = ReadFolder(Folder::Measurements);
  saveWritten_.store(0, std::memory_order_relaxed);
  saveTotal_.store(0, std::memory_order_relaxed);
  saveCancel_.store(false, std::memory_order_relaxed);
  saveDone_.store(false, std::memory_order_relaxed);
  saveOutcome_ = {};
  saveStarted_.start();
  // A window whose device is gone and another one connected since has no place to give.
  savePlace_ = link_.CurrentDocument() == &doc_ ? PlaceOf(link_) : UsbPlace{};
  // The store keeps growing while the file is written; the save takes what was stored when it
  // began.
  saveThread_ = std::thread(
      [this, device = doc_.device, folder = folder.toStdString(), now = NowUnixSeconds()] {
        SaveOutcome out = SaveMeasurementFile(
            doc_, device, folder, now, [this](std::int64_t written, std::int64_t total) {
              saveWritten_.store(written, std::memory_order_relaxed);
              saveTotal_.store(total, std::memory_order_relaxed);
              return !saveCancel_.load(std::memory_order_relaxed);
            });
        saveOutcome_ = std::move(out);
        saveDone_.store(true, std::memory_order_release);
      });
  saveProgress_ =
      std::make_unique<QProgressDialog>(QStringLiteral("Messdatei wird gespeichert..."),
                                        QStringLiteral("Abbrechen"), 0, kProgressSteps, this);
  saveProgress_->setWindowModality(Qt::NonModal);
  saveProgress_->setMinimumDuration(kSaveProgressDelayMs);
  saveProgress_->setAutoClose(false);
  saveProgress_->setAutoReset(false);
  connect(saveProgress_.get(), &QProgressDialog::canceled, this,
          [this] { saveCancel_.store(true, std::memory_order_relaxed); });
  saveProgress_->setValue(0);
  saveTimer_.start();
}

void CQuorvelView::OnSaveTimer() {
  if (saveDone_.load(std::memory_order_acquire)) {
    FinishSave();
    return;
  }
  const std::int64_t total = saveTotal_.load(std::memory_order_relaxed);
  const std::int64_t written = saveWritten_.load(std::memory_order_relaxed);
  if (saveProgress_ != nullptr && total > 0)
    saveProgress_->setValue(static_cast<int>(written * kProgressSteps / total));
}

void CQuorvelView::FinishSave() {
  saveTimer_.stop();
  saveThread_.join();
  saveProgress_.reset();
  const SaveOutcome out = std::move(saveOutcome_);
  RecordGuiJob({.operation = history::Operation::Save,
                .device = doc_.device,
                .place = savePlace_,
                .file = out.path,
                .result = out.error.empty()             ? history::Result::Ok
                          : out.error == kSaveCancelled ? history::Result::Cancelled
                                                        : history::Result::Failed,
                .reason = out.error,
                .elapsedMs = saveStarted_.elapsed()});
  // Told last, after the messages: it may close the window and this view with it.
  const auto tell = [done = std::exchange(afterSave_, {})](bool saved) {
    if (done) done(saved);
  };
  auto* main = qobject_cast<QMainWindow*>(window());
  if (out.error == kSaveCancelled) {
    if (main)
      main->statusBar()->showMessage(QStringLiteral("Speichern abgebrochen: %1 (unvollständig)")
                                         .arg(QString::fromStdString(out.path)));
    tell(false);
    return;
  }
  if (!out.error.empty()) {
    if (boxes_)
      boxes_->Show(this, QStringLiteral("Die Messdatei konnte nicht gespeichert werden:\n%1")
                             .arg(QString::fromStdString(out.error)));
    tell(false);
    return;
  }
  savedSamples_ = out.samples;
  if (savedWithoutControllerId_ && boxes_)
    boxes_->Show(this,
                 QStringLiteral("Gespeichert: %1\n\nDas Gerät hat seine Controller-ID nicht "
                                "gemeldet: die Datei nennt keine (UID FF.FF...).")
                     .arg(QString::fromStdString(out.path)),
                 BoxIcon::Information);
  if (main)
    main->statusBar()->showMessage(QStringLiteral("Gespeichert: %1 (%2 Kanäle, %3 Werte)")
                                       .arg(QString::fromStdString(out.path))
                                       .arg(out.channels)
                                       .arg(out.samples));
  tell(true);
}

void CQuorvelView::DeviceDisconnected() {
  // The sends check the document's connection, and without new samples the chart simply stands
  // still; an upload under way ends with what arrived.
  if (dialogs_ == nullptr) return;
  if (auto* dialog = qobject_cast<CUploadMeasurementDlg*>(dialogs_->UploadDialog()))
    dialog->DeviceLost();
}

QWidget* CreateQuorvelView(const PaneContext& context, QWidget* parent) {
  ChartViewOptions options;
  options.viewStyle = context.session.viewStyle;
  // Owned by its parent, the device window's splitter.
  auto* view = new CQuorvelView(context.doc, context.link, options, parent);
  view->SetDialogs(&context.dialogs, &context.boxes);
  view->StartJournal(JournalOptionsFromSettings());
  // The link hands the device's answers to this document only once the window is made: asked any
  // earlier, a quick device's channel count would find no document and the chart never builds.
  QMetaObject::invokeMethod(view, &CQuorvelView::OnInitialUpdate, Qt::QueuedConnection);
  return view;
}

void CQuorvelView::DeviceReconnected() {
  // The returning device starts from scratch: it needs to be asked to describe its channels
  // again before it streams.
  Send(kDescribeWord0, kDescribeWord1);
}

}  // namespace quorvel
