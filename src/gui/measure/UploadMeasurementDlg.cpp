#include "gui/measure/UploadMeasurementDlg.h"

#include <QLayout>
#include <QMetaObject>
#include <QThread>
#include <algorithm>
#include <climits>

#include "doc/QuorvelDoc.h"
#include "gui/base/JobHistory.h"
#include "gui/base/MessageBoxes.h"
#include "link/UsbLink.h"
#include "ui_UploadMeasurementDlg.h"

namespace quorvel {

namespace {
constexpr int kWatchPeriodMs = 250;
constexpr char kConnectionLost[] = "Connection to the device lost";
}  // namespace

CUploadMeasurementDlg::CUploadMeasurementDlg(QObject* view, std::function<void(bool)> pauseView,
                                             CQuorvelDoc& doc, CUsbLink& link, MessageBoxes& boxes,
                                             std::function<QString()> folder, QWidget* parent)
    : QDialog(parent),
      ui_(std::make_unique<Ui::UploadMeasurementDlg>()),
      view_(view),
      pauseView_(std::move(pauseView)),
      doc_(doc),
      link_(link),
      boxes_(boxes),
      folder_(std::move(folder)) {
  ui_->setupUi(this);
  setModal(false);
  if (view != nullptr) device_ = doc.device;
  upload_ = std::make_unique<CMeasurementUpload>(
      [&link](std::uint16_t w0, std::uint16_t w1) { link.Send(w0, w1); },
      [this](const UploadUpdate& u) {
        // Device answers arrive on the reader thread; the widgets belong to this one.
        if (QThread::currentThread() == thread()) {
          Apply(u);
        } else {
          QMetaObject::invokeMethod(
              this, [this, u] { Apply(u); }, Qt::QueuedConnection);
        }
      },
      link.LinkClock());
  connect(ui_->uploadButton, &QPushButton::clicked, this, &CUploadMeasurementDlg::OnUpload);
  connect(ui_->deleteFlashButton, &QPushButton::clicked, this,
          &CUploadMeasurementDlg::OnDeleteFlash);
  connect(ui_->cancelButton, &QPushButton::clicked, this, &CUploadMeasurementDlg::OnCancel);
  // The dialog outlives the device window (the main frame holds it): an upload under way goes on.
  watch_.setInterval(kWatchPeriodMs);
  connect(&watch_, &QTimer::timeout, this, &CUploadMeasurementDlg::OnWatch);
}

CUploadMeasurementDlg::~CUploadMeasurementDlg() {
  cancelled_ = true;
  Detach();
}

void CUploadMeasurementDlg::OnInitDialog() {
  link_.SetUploadSink(upload_.get());
  attached_ = true;
  // Nothing has started: an empty bar, whatever range comes.
  ui_->progressBar->setRange(0, 1);
  ui_->progressBar->setValue(0);
  upload_->Open();
  watch_.start();
}

void CUploadMeasurementDlg::OnWatch() {
  if (view_) device_ = doc_.device;
  if (!attached_) return;
  if (link_.State() != LinkState::Application) {
    DeviceLost();
    return;
  }
  upload_->Tick();
}

void CUploadMeasurementDlg::OnUpload() {
  if (!attached_) {
    ui_->statusText->setText(QLatin1String(upload_text::kUploadError));
    SetDetail(QStringLiteral("%1.").arg(QLatin1String(kConnectionLost)));
    return;
  }
  if (view_) {
    device_ = doc_.device;
    pauseView_(true);
  }
  ui_->detailText->clear();
  jobTimer_.start();
  place_ = PlaceOf(link_);
  if (!upload_->StartUpload(folder_().toStdString(), device_, NowUnixSeconds())) {
    // Nothing was asked of the device, so the chart goes on.
    if (view_) pauseView_(false);
  }
}

void CUploadMeasurementDlg::OnDeleteFlash() {
  if (!attached_) return;
  // The part of the log an upload did not get exists only in the flash.
  if (upload_->Uploading() &&
      !boxes_.Ask(this, QStringLiteral("An upload is under way. Deleting the flash now loses the "
                                       "part of the log not yet copied. Delete Flash anyway?")))
    return;
  if (!upload_->Uploading() && upload_->LastUploadIncomplete() &&
      !boxes_.Ask(this, QStringLiteral("The last upload did not get the whole flash log (see its "
                                       "report). Deleting the flash loses what it did not copy. "
                                       "Delete Flash anyway?")))
    return;
  ui_->detailText->clear();
  jobTimer_.start();
  place_ = PlaceOf(link_);
  upload_->StartErase();
}

void CUploadMeasurementDlg::OnCancel() {
  cancelled_ = true;
  Detach();
  if (view_) pauseView_(false);
  close();
}

void CUploadMeasurementDlg::reject() {
  if (!cancelled_) {
    OnCancel();
    return;
  }
  QDialog::reject();
}

void CUploadMeasurementDlg::SetDetail(const QString& text) {
  ui_->detailText->setText(text);
  // A dialog window takes no height for its width from its layout by itself, so a detail that
  // wraps into more lines than there is room for would be cut off.
  layout()->activate();
  const int needed = layout()->totalHeightForWidth(width());
  if (needed > height()) resize(width(), needed);
}

void CUploadMeasurementDlg::Detach() {
  if (!attached_) return;
  attached_ = false;
  // Waits for a block the reader is handing over; after it no answer reaches the upload, and the
  // file can be closed with nobody writing to it.
  watch_.stop();
  link_.SetUploadSink(nullptr);
  upload_->Stop(UploadEnd::Cancelled);
}

void CUploadMeasurementDlg::DeviceLost() {
  if (!attached_) return;
  link_.SetUploadSink(nullptr);
  attached_ = false;
  const bool busy = upload_->Uploading() || upload_->Erasing();
  // No progress can arrive any more: what was under way ends, saying so.
  upload_->Stop(UploadEnd::DeviceLost);
  if (!busy) {
    ui_->statusText->setText(QLatin1String(kConnectionLost));
    ui_->detailText->clear();
  }
}

void CUploadMeasurementDlg::Apply(const UploadUpdate& u) {
  if (!u.status.empty()) ui_->statusText->setText(QString::fromStdString(u.status));
  if (!u.sizeText.empty()) ui_->flashSizeText->setText(QString::fromStdString(u.sizeText));
  // A range of 0..0 would draw a busy bar, which reads as full: an empty flash gets 0..1.
  if (u.rangeMax)
    ui_->progressBar->setRange(
        0, static_cast<int>(std::clamp<std::uint32_t>(*u.rangeMax, 1, INT_MAX)));
  if (u.position)
    ui_->progressBar->setValue(static_cast<int>(std::min<std::uint32_t>(
        *u.position, static_cast<std::uint32_t>(ui_->progressBar->maximum()))));
  if (!u.amountText.empty()) ui_->amountText->setText(QString::fromStdString(u.amountText));
  if (!u.detail.empty()) SetDetail(QString::fromStdString(u.detail));
  if (u.uploadEnded || u.eraseEnded || u.eraseFailed) {
    const bool whole = u.uploadEnded
                           ? u.incomplete.empty() && u.status == upload_text::kUploadSuccess
                           : u.eraseEnded;
    RecordGuiJob(
        {.operation = u.uploadEnded ? history::Operation::Upload : history::Operation::Erase,
         .device = view_ ? doc_.device : device_,
         .place = place_,
         .file = u.finished,
         .result = cancelled_ ? history::Result::Cancelled
                   : whole    ? history::Result::Ok
                              : history::Result::Failed,
         .reason = whole                  ? std::string()
                   : u.incomplete.empty() ? u.status + (u.detail.empty() ? "" : ": " + u.detail)
                                          : u.incomplete,
         .elapsedMs = jobTimer_.isValid() ? jobTimer_.elapsed() : 0});
  }
  if (u.uploadEnded) {
    ui_->statusText->setToolTip(QString::fromStdString(u.finished));
    emit uploadEnded(QString::fromStdString(u.finished), QString::fromStdString(u.report));
  }
  // A dialog that is closing shows no more boxes.
  if (!u.problem.empty() && !cancelled_)
    boxes_.Show(this,
                QStringLiteral("Error Uploading Flash: %1").arg(QString::fromStdString(u.problem)),
                BoxIcon::Error);
}

QLabel* CUploadMeasurementDlg::Text(int id) const {
  switch (id) {
    case upload_dlg::kStatus:
      return ui_->statusText;
    case upload_dlg::kFlashSize:
      return ui_->flashSizeText;
    case upload_dlg::kAmount:
      return ui_->amountText;
    case upload_dlg::kDetail:
      return ui_->detailText;
    default:
      return nullptr;
  }
}

QPushButton* CUploadMeasurementDlg::Button(int id) const {
  switch (id) {
    case upload_dlg::kUpload:
      return ui_->uploadButton;
    case upload_dlg::kDeleteFlash:
      return ui_->deleteFlashButton;
    case upload_dlg::kCancel:
      return ui_->cancelButton;
    default:
      return nullptr;
  }
}

QProgressBar* CUploadMeasurementDlg::Progress() const {
  return ui_->progressBar;
}

}  // namespace quorvel
