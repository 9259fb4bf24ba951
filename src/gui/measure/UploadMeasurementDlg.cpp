#include "gui/measure/UploadMeasurementDlg.h"

#include <QMetaObject>
#include <QThread>
#include <algorithm>
#include <climits>

#include "doc/QuorvelDoc.h"
#include "gui/app/MessageBoxes.h"
#include "gui/chart/QuorvelView.h"
#include "link/UsbLink.h"
#include "ui_UploadMeasurementDlg.h"

namespace quorvel {

CUploadMeasurementDlg::CUploadMeasurementDlg(CQuorvelView* view, CQuorvelDoc& doc, CUsbLink& link,
                                             MessageBoxes& boxes, std::function<QString()> folder,
                                             QWidget* parent)
    : QDialog(parent),
      ui_(std::make_unique<Ui::UploadMeasurementDlg>()),
      view_(view),
      doc_(doc),
      link_(link),
      boxes_(boxes),
      folder_(std::move(folder)) {
  ui_->setupUi(this);
  setModal(false);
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
      });
  connect(ui_->uploadButton, &QPushButton::clicked, this, &CUploadMeasurementDlg::OnUpload);
  connect(ui_->deleteFlashButton, &QPushButton::clicked, this,
          &CUploadMeasurementDlg::OnDeleteFlash);
  connect(ui_->cancelButton, &QPushButton::clicked, this, &CUploadMeasurementDlg::OnCancel);
  // The document goes with its window: the dialog must not outlive it.
  if (view != nullptr)
    connect(view, &QObject::destroyed, this, [this] {
      if (!cancelled_) OnCancel();
    });
}

CUploadMeasurementDlg::~CUploadMeasurementDlg() {
  cancelled_ = true;
  Detach();
}

void CUploadMeasurementDlg::OnInitDialog() {
  link_.SetUploadSink(upload_.get());
  attached_ = true;
  upload_->Open();
}

void CUploadMeasurementDlg::OnUpload() {
  if (view_) view_->SetPaused(true);
  if (!upload_->StartUpload(folder_().toStdString(), doc_.device, NowUnixSeconds())) {
    // Nothing was asked of the device, so the chart goes on.
    if (view_) view_->SetPaused(false);
  }
}

void CUploadMeasurementDlg::OnDeleteFlash() {
  upload_->StartErase();
}

void CUploadMeasurementDlg::OnCancel() {
  cancelled_ = true;
  Detach();
  if (view_) view_->SetPaused(false);
  close();
}

void CUploadMeasurementDlg::reject() {
  if (!cancelled_) {
    OnCancel();
    return;
  }
  QDialog::reject();
}

void CUploadMeasurementDlg::Detach() {
  if (!attached_) return;
  attached_ = false;
  // Waits for a block the reader is handing over; after it no answer reaches the upload, and the
  // file can be closed with nobody writing to it.
  link_.SetUploadSink(nullptr);
  upload_->Stop(true);
}

void CUploadMeasurementDlg::DeviceLost() {
  if (!attached_) return;
  link_.SetUploadSink(nullptr);
  attached_ = false;
  upload_->Stop(false);
  // No progress can arrive any more: an erase under way must not go on saying it deletes.
  if (ui_->statusText->text() == QLatin1String(upload_text::kDeleting))
    ui_->statusText->setText(QStringLiteral("Verbindung zum Gerät unterbrochen"));
}

void CUploadMeasurementDlg::Apply(const UploadUpdate& u) {
  if (!u.status.empty()) ui_->statusText->setText(QString::fromStdString(u.status));
  if (!u.sizeText.empty()) ui_->flashSizeText->setText(QString::fromStdString(u.sizeText));
  if (u.rangeMax)
    ui_->progressBar->setRange(0, static_cast<int>(std::min<std::uint32_t>(*u.rangeMax, INT_MAX)));
  if (u.position)
    ui_->progressBar->setValue(static_cast<int>(std::min<std::uint32_t>(
        *u.position, static_cast<std::uint32_t>(ui_->progressBar->maximum()))));
  if (!u.amountText.empty()) ui_->amountText->setText(QString::fromStdString(u.amountText));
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
